// Query and session identifiers: a prefix, the time in milliseconds and a random base-36 tail.
export const randomTail = (random = Math.random) => random().toString(36).substring(2, 11);
export const makeId = (prefix, now = Date.now()) => `${prefix}_${now}_${randomTail()}`;
