// The lint of the page's joined script (page-lint.test.mjs lints it as
// page/main.js): a browser ES module, two rules, every finding an error.
import globals from 'globals';

export default [
  {
    files: ['page/main.js'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      globals: { ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': 'error',
      'no-unused-vars': 'error',
    },
  },
];
