import { describe, expect, it, vi } from 'vitest';
import { BugReportService } from '../../../ui/src/feedback/BugReportService.js';
import { captureConsole } from './capture_console.js';

captureConsole();

const GOOD = { name: 'Ada', email: 'ada@example.test', category: 'bug-report', description: 'The tree is empty.' };

function serviceWith(answer = async () => 'fr_1') {
  const mutation = vi.fn(answer);
  const service = new BugReportService('http://feedback.test', { createClient: () => ({ mutation }), logger: console });
  return { service, mutation };
}

describe('the bug report service', () => {
  it('sends the four fields as featureRequests:create and answers the report id', async () => {
    const { service, mutation } = serviceWith();
    expect(await service.submitBugReport(GOOD)).toEqual({ reportId: 'fr_1', success: true });
    expect(mutation).toHaveBeenCalledWith('featureRequests:create', GOOD);
  });

  // Checked in the order name, e-mail, category, description: the first failing one is reported.
  it.each([
    ['an empty name', { name: '', email: 'bad' }, 'Name must be between 1-100 characters'],
    ['a name of 101 characters', { name: 'x'.repeat(101) }, 'Name must be between 1-100 characters'],
    ['an address without a dot after the at sign', { email: 'ada@example', category: '' }, 'Please enter a valid email address'],
    ['an address with a blank', { email: 'a da@example.test' }, 'Please enter a valid email address'],
    ['no category', { category: '', description: 'short' }, 'Category is required'],
    ['an unknown category', { category: 'praise' }, 'Category is required'],
    ['a description of 9 characters', { description: '123456789' }, 'Description must be between 10-2000 characters'],
    ['a description of 2001 characters', { description: 'x'.repeat(2001) }, 'Description must be between 10-2000 characters'],
  ])('%s is refused before sending', async (_, change, text) => {
    const { service, mutation } = serviceWith();
    await expect(service.submitBugReport({ ...GOOD, ...change })).rejects.toThrow(`Failed to submit bug report: ${text}`);
    expect(mutation).not.toHaveBeenCalled();
  });

  it.each([
    ['the deployment refuses', () => serviceWith(async () => { throw new Error('Server Error'); }).service, 'Server Error'],
    ['no address is set', () => new BugReportService('', { logger: console }), 'No feedback service is configured'],
  ])('%s: the failure carries the prefix', async (_, make, text) => {
    await expect(make().submitBugReport(GOOD)).rejects.toThrow(`Failed to submit bug report: ${text}`);
  });
});
