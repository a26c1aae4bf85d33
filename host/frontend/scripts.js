// Simulated host: the stand-in front end of the roulette host. The strategy options that follow the
// chosen strategy, and saving the form as the settings file's JSON.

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

// Shows the saved JSON and, when the page is served, posts it to the host.
function saveSettings(event) {
    event.preventDefault();
    const json = JSON.stringify(formData(event.target));
    const status = document.getElementById('save_status');
    document.getElementById('saved_json').textContent = json;
    if (!window.location.protocol.startsWith('http')) {
        status.textContent = 'Saved';
        return;
    }
    // The host takes saves from the page it served only: the page carries a
    // token for them.
    const token = document.querySelector('meta[name="save-token"]');
    const headers = {'Content-Type': 'application/json', 'X-Save-Token': token ? token.content : ''};
    fetch('/save', {method: 'POST', headers: headers, body: json})
        .then(function(response) {
            status.textContent = response.ok ? 'Saved' : 'Not saved: ' + response.status;
        })
        .catch(function(error) {
            status.textContent = 'Not saved: ' + error;
        });
}

document.addEventListener('DOMContentLoaded', function() {
    toggleChaseYourLuckyNumberOptions();
    toggleSquaresOptions();
    document.getElementById('settings_form').addEventListener('submit', saveSettings);
});
