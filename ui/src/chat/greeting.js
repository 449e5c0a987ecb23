// The welcome greeting: a phrase by weekday or hour, with the user's first name in a span that
// the view shows bold.
import { escapeHtml } from '../lib/shared/helpers.js';

const N = '\u0000';
const SETS = {
  0: [`Happy Sunday${N}!`, `Sunday funday${N}!`, `Weekend mode activated${N}!`],
  1: [`Monday mornings, am I right${N}?`, `Happy Monday${N}! Let's make it count!`, `New week, new designs${N}!`,
    `Monday blues? Not with Velto${N}!`],
  5: [`Happy Friday${N}! Almost there!`, `TGIF${N}!`, `Friday feeling${N}!`, `Let's finish strong${N}!`],
  morning: [`Good morning${N}!`, `Rise and shine${N}!`, `Coffee time${N}?`, `Early bird gets the CAD${N}!`,
    `Morning${N}! Ready to design?`, `Hey${N}, let's create today!`],
  afternoon: [`Good afternoon${N}!`, `Hey${N}! Making progress?`, `Afternoon${N}! How's it going?`,
    `Hi${N}! Productivity mode: ON`, `Hope lunch was good${N}!`, `Hello${N}! Let's tackle this!`],
  evening: [`Good evening${N}!`, `Evening${N}! Still at it?`, `Productive day${N}?`, `Wrapping up${N}?`,
    `Golden hour${N}!`, `Hey${N}, let's nail this!`],
  night: [`Still here${N}? Dedication!`, `Burning the midnight oil${N}?`, `Night owl mode${N}!`,
    `Late night inspiration${N}?`, `The grind never stops${N}!`, `Hey${N}, need a breakthrough?`],
};
const WEEKDAY_CHANCE = 0.2;
export const EMPTY_GREETING = 'Hello! How can I help you today?';

const pick = (list, random) => list[Math.floor(random() * list.length)];

function dayPart(hour) {
  if (hour >= 5 && hour < 12) return 'morning';
  if (hour >= 12 && hour < 17) return 'afternoon';
  if (hour >= 17 && hour < 22) return 'evening';
  return 'night';
}

export function firstNameOf(authState) {
  if (!authState?.isAuthenticated || !authState.user) return null;
  const { firstName, name } = authState.user;
  if (typeof firstName === 'string' && firstName) return firstName;
  const word = typeof name === 'string' ? name.split(' ')[0] : '';
  return word || null;
}

/** The greeting as markup: the phrase, with the escaped first name in a span "user-name". */
export function buildGreeting(authState, { now = new Date(), random = Math.random } = {}) {
  const name = firstNameOf(authState);
  const namePart = name ? `, <span class="user-name">${escapeHtml(name)}</span>` : '';
  const day = now.getDay();
  let phrase;
  if (SETS[day] && random() < WEEKDAY_CHANCE) phrase = pick(SETS[day], random);
  else phrase = pick(SETS[dayPart(now.getHours())], random);
  return phrase.split(N).map(escapeHtml).join(namePart);
}

/** Shows greeting markup in an element: text as text, the name span as a bold element. */
export function showGreeting(element, markup) {
  if (!element) return;
  if (!markup) {
    element.textContent = EMPTY_GREETING;
    return;
  }
  const parsed = new DOMParser().parseFromString(`<body>${markup}</body>`, 'text/html').body;
  const nodes = [];
  for (const node of parsed.childNodes) {
    if (node.nodeType === Node.ELEMENT_NODE && node.classList.contains('user-name')) {
      const strong = document.createElement('strong');
      strong.className = 'user-name';
      strong.textContent = node.textContent;
      nodes.push(strong);
    } else {
      nodes.push(document.createTextNode(node.textContent));
    }
  }
  element.replaceChildren(...nodes);
}
