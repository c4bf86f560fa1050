// What the suite's pages share: reports to the test's café server, page calls whose answers
// are reported, and scripts the test queues for the page ("/script", polled).
function report(text) {
  fetch(CAFE + '/report', {method: 'POST', mode: 'no-cors', body: String(text)});
}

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

function runQueuedScripts() {
  fetch(CAFE + '/script').then(function (response) { return response.text(); }).then(function (script) {
    if (script) (0, eval)(script);
  }).catch(function () {}).finally(function () { setTimeout(runQueuedScripts, 100); });
}

window.addEventListener('load', function () {
  report('loaded ' + location.pathname);
  runQueuedScripts();
});
