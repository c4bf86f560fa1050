// What the suite's pages share: their reports are lines of the console's "web" log
// (write_log), which the test reads.
function report(text) { ExcuteCpp('write_log', String(text), ''); }

let answerCount = 0;
// Calls the native function `name`; its answer is reported as "answer <name> <result>".
function call(name, params) {
  const callback = 'e2eAnswer' + (++answerCount);
  window[callback] = function (result) { report('answer ' + name + ' ' + result); };
  ExcuteCpp(name, params, callback);
}

// Pushes from the console.
function AppCallback(text) { report('push ' + text); }
function to_browser(text) { report('to_browser ' + text); }

window.addEventListener('load', function () { report('loaded ' + location.pathname); });
