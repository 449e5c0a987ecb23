// How long a node test waits for something that must happen before it counts as a hang: 30 s or
// more, times VELTO_TEST_TIMEOUT_SCALE (a number >= 1) for slow or heavily loaded machines. The
// same factor as the C++ tests' (tests/support/test_env.hpp). A bound never decides a pass.
const parsed = Number(process.env.VELTO_TEST_TIMEOUT_SCALE);
export const timeoutScale = Number.isFinite(parsed) && parsed >= 1 ? parsed : 1;
export const hangBound = (ms = 30_000) => Math.max(ms, 30_000) * timeoutScale;
