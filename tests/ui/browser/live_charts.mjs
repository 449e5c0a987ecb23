// How many chart instances a page still holds: every canvas on its heap, in the document or not,
// that a chart is bound to (the chart library unbinds a canvas when its chart is destroyed).
export async function liveCharts(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const proto = await cdp.send('Runtime.evaluate', { expression: 'HTMLCanvasElement.prototype' });
    const all = await cdp.send('Runtime.queryObjects', { prototypeObjectId: proto.result.objectId });
    const counted = await cdp.send('Runtime.callFunctionOn', {
      objectId: all.objects.objectId, returnByValue: true,
      functionDeclaration: 'function () { return this.filter((c) => c.$chartjs && c.$chartjs.initial).length; }',
    });
    return counted.result.value;
  } finally {
    await cdp.detach();
  }
}
