// Simulated host: the stand-in front end of the roulette host. The strategy options that follow the
// chosen strategy, saving the form to the host with its verdict, and what the host plays.

function toggleSquaresOptions() {
    const strategyDropdown = document.getElementById('option_menu_strategy');
    const squaresContainer = document.getElementById('squares_container');
    const squaresOptions = document.getElementById('squares_option');

    strategyDropdown.addEventListener('change', function() {
        if (this.value === 'Squares') {
            squaresContainer.classList.remove('hidden');
            squaresOptions.setAttribute('required', 'required');
        } else {
            squaresContainer.classList.add('hidden');
            squaresOptions.removeAttribute('required');
        }
    });
}

function toggleChaseYourLuckyNumberOptions() {
    const strategyDropdown = document.getElementById('option_menu_strategy');
    const chaseLuckyNumberContainer = document.getElementById('chaseYourLuckyNumber_container');
    const chaseLuckyNumberInput = document.getElementById('chaseYourLuckyNumber_center_input');

    strategyDropdown.addEventListener('change', function() {
        if (this.value === 'Chase Your Lucky Number') {
            chaseLuckyNumberContainer.classList.remove('hidden');
            chaseLuckyNumberInput.setAttribute('required', 'required');
        } else {
            chaseLuckyNumberContainer.classList.add('hidden');
            chaseLuckyNumberInput.removeAttribute('required');
            chaseLuckyNumberInput.value = "";
        }
    });
}

// The form as the host saves it: every named field under its name (a
// select under its own name, not its id), with its current value.
function formData(form) {
    const data = {};
    for (const field of form.elements) {
        if (field.name) {
            data[field.name] = field.value;
        }
    }
    return data;
}

// Shows the host's answer to a save: accepted, or refused with its reason.
function showVerdict(accepted, text) {
    const status = document.getElementById('save_status');
    const verdict = document.getElementById('saved_json');
    status.textContent = accepted ? 'Accepted' : 'Refused';
    status.className = accepted ? 'accepted' : 'refused';
    verdict.textContent = text;
    verdict.className = 'verdict ' + (accepted ? 'accepted' : 'refused');
}

// The host takes saves from whoever started it only: the address it printed
// carries a key after its '#' (which the browser never sends), kept here in
// the page's own memory for its saves.
const saveKey = new URLSearchParams(window.location.hash.slice(1)).get('key') || '';

// Posts the form to the host, when the page is served, and shows its verdict.
function saveSettings(event) {
    event.preventDefault();
    const json = JSON.stringify(formData(event.target));
    if (!window.location.protocol.startsWith('http')) {
        showVerdict(false, 'This page is not served by the host: nothing was saved.');
        return;
    }
    if (!saveKey) {
        showVerdict(false, 'Not saved: open the page from the address the host printed (it carries the key to ' +
            'save).');
        return;
    }
    const headers = {'Content-Type': 'application/json', 'X-Save-Token': saveKey};
    fetch('/save', {method: 'POST', headers: headers, body: json})
        .then(function(response) {
            const type = response.headers.get('Content-Type') || '';
            if (!type.startsWith('application/json')) {
                showVerdict(false, 'Not saved: the host answered ' + response.status + ' ' + response.statusText);
                return null;
            }
            return response.json().then(function(answer) {
                if (answer.accepted) {
                    showVerdict(true, 'Accepted: ' + answer.message);
                } else {
                    showVerdict(false, 'Refused: ' + answer.reason);
                }
                watchSession();
            });
        })
        .catch(function(error) {
            showVerdict(false, 'Not saved: the host did not answer (' + error.message + ')');
        });
}

// The session's amounts, then how it stands, as the host tells them.
function showSession(answer) {
    const facts = answer.facts || {};
    const amounts = document.getElementById('host_amounts');
    if (facts.amounts && !amounts.childElementCount) {
        for (const [name, value] of Object.entries(facts.amounts)) {
            const term = document.createElement('dt');
            const detail = document.createElement('dd');
            term.textContent = name;
            detail.textContent = value;
            amounts.append(term, detail);
        }
        const options = facts.options || {};
        document.getElementById('option_1_amounts').textContent = options['option 1'] || '';
        document.getElementById('option_2_amounts').textContent = options['option 2'] || '';
        document.getElementById('host_session').classList.remove('hidden');
    }
    const status = document.getElementById('session_status');
    if (answer.state === 'playing') {
        status.textContent = 'The session is being played; the terminal shows each spin.';
    } else if (answer.state === 'ended') {
        status.textContent = answer.ended.charAt(0).toUpperCase() + answer.ended.slice(1) +
            '. The host has stopped serving this page: run it again to play another session.';
        status.className = 'ended';
        document.getElementById('save_button').disabled = true;
    } else {
        status.textContent = 'Waiting for a save.';
    }
    return answer.state;
}

// Asks the host how the session stands until it has ended. A request that
// fails is asked again: only several failures in a row mean the host is gone.
const STATUS_TRIES = 10;
let watching = false;
function watchSession() {
    if (watching || !window.location.protocol.startsWith('http')) {
        return;
    }
    watching = true;
    let failed = 0;
    function ask() {
        fetch('/status')
            .then(function(response) {
                if (!response.ok) {
                    throw new Error('status ' + response.status);
                }
                return response.json();
            })
            .then(function(answer) {
                failed = 0;
                if (showSession(answer) !== 'ended') {
                    setTimeout(ask, 500);
                }
            })
            .catch(function() {
                failed += 1;
                if (failed < STATUS_TRIES) {
                    setTimeout(ask, 500);
                    return;
                }
                document.getElementById('session_status').textContent =
                    'The host no longer answers: the session is over or the host was stopped.';
                document.getElementById('save_button').disabled = true;
            });
    }
    ask();
}

document.addEventListener('DOMContentLoaded', function() {
    toggleChaseYourLuckyNumberOptions();
    toggleSquaresOptions();
    document.getElementById('settings_form').addEventListener('submit', saveSettings);
    watchSession();
});
