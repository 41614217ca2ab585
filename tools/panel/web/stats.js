// The page's own numbers for tests and benchmarks (window.tavixPanel).
export const stats = { frames: 0, samples: 0, missed: 0, blocks: 0, drawMs: 0 };
window.tavixPanel = stats;
