// Waits: a pause, and a deadline on a promise.

/** A promise that resolves after ms milliseconds. */
function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Settles like the promise unless ms pass first; then rejects with "<label> took too long and was skipped.". */
function withTimeout(promise, ms, label) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} took too long and was skipped.`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}
