// Reaches the page's services from a test: the frozen object the page
// publishes for its views as window.keelbrix (web/frame/80-keelbrix.js),
// the same functions and the same state the views use.
//
//   assert.equal(await call(page, 'formatBytes', 1024), '1.0 KB');
//   await page.evaluate(() => window.keelbrix.applyFdaWarn(box, 'this list'));

/** Calls a service with JSON-able arguments and returns its (awaited) answer; a constant is read. */
export function call(page, name, ...args) {
  return page.evaluate(([n, a]) => {
    const v = window.keelbrix[n];
    if (v === undefined) throw new Error(`window.keelbrix has no ${n}`);
    return typeof v === 'function' ? v(...a) : v;
  }, [name, args]);
}
