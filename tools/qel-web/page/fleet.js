"use strict";

const $ = id => document.getElementById(id);

// What the page knows: the session's token, the newest fleet state and each
// projector's last command outcome (kept across renders).
let token = "";
let running = 0;
let fleet = {version: 0, projectors: []};
const outcomes = {};
const selected = {};

function el(tag, props, kids) {
  const e = document.createElement(tag);
  Object.assign(e, props || {});
  for (const k of kids || []) {
    e.append(k);
  }
  return e;
}

function say(text) {
  $("announce").textContent = "";
  $("announce").textContent = text;
}

async function request(path, options) {
  let r;
  try {
    r = await fetch(path, Object.assign({credentials: "same-origin"}, options));
  } catch (e) {
    throw new Error("qel-web cannot be reached");
  }
  let body = {};
  try {
    body = await r.json();
  } catch (e) {
    body = {};
  }
  if (r.status === 401) {
    showLogin();
  }
  if (!r.ok) {
    throw new Error(body.error || ("HTTP " + r.status));
  }
  return body;
}

function get(path) {
  return request(path, {});
}

function post(path, fields) {
  return request(path, {
    method: "POST",
    headers: {"X-Qel-Token": token, "Content-Type": "application/x-www-form-urlencoded"},
    body: new URLSearchParams(fields),
  });
}

// The same words as each projector's own panel.
function health(feed) {
  if (!feed) {
    return "…";
  }
  if (!feed.answering) {
    return "DAEMON NOT ANSWERING";
  }
  const s = feed.state;
  if (!s) {
    return feed.problem || "…";
  }
  if (s.link === "offline") {
    return "PROJECTOR LINE OFFLINE";
  }
  if (s.link === "stalled") {
    return "LINE STALLED";
  }
  if (s.dumb) {
    return "DUMB MODE";
  }
  return "OK";
}

function lastSent(s, what, words) {
  const v = s && s.lastsent && s.lastsent[what];
  return v ? (words[v.value] || String(v.value)) : "—";
}

function lens(s, axis) {
  const a = s && s[axis];
  if (!a) {
    return "—";
  }
  if (a.calibrating) {
    return "calibrating";
  }
  if (a.resetting) {
    return "resetting";
  }
  if (a.travel === null) {
    return a.position === null ? "not calibrated" : a.position + " (not calibrated)";
  }
  return (a.position === null ? "?" : a.position) + " of " + a.travel;
}

function outcomeText(r) {
  const words = {
    ok: "done",
    dropped: "dropped: " + r.text,
    refused: "refused: " + r.text,
    failed: "failed: " + r.text,
    noanswer: r.text || "no answer from the daemon",
  };
  return (r.sent ? r.sent + ": " : "") + (words[r.outcome] || r.text);
}

function render() {
  const body = $("rows");
  const focused = document.activeElement && document.activeElement.id;
  body.textContent = "";
  let bad = 0;
  for (const p of fleet.projectors) {
    const s = p.feed && p.feed.state;
    const word = health(p.feed);
    if (word !== "OK") {
      bad++;
    }
    const box = el("input", {type: "checkbox", id: "sel-" + p.index, checked: !!selected[p.index]});
    box.setAttribute("aria-label", "select " + p.name);
    box.addEventListener("change", () => {
      selected[p.index] = box.checked;
      countSelected();
    });
    const link = el("a", {href: p.panel, textContent: p.name});
    const where = el("span", {className: "note where", textContent: p.endpoint});
    const healthCell = el("td", {id: "health-" + p.index, className: word === "OK" ? "good" : "fault"}, [word]);
    if (word !== "OK" && p.feed && p.feed.problem && word === "DAEMON NOT ANSWERING") {
      healthCell.title = p.feed.problem;
    }
    const o = outcomes[p.index];
    const out = el("td", {id: "out-" + p.index}, [el("output", {
      className: "out " + (!o ? "" : o.outcome === "busy" ? "busy" : o.outcome === "ok" ? "ok" : "bad"),
      textContent: o ? (o.outcome === "busy" ? o.sent + ": sending…" : outcomeText(o)) : "",
    })]);
    body.append(el("tr", {id: "row-" + p.index}, [
      el("td", {}, [box]),
      el("th", {scope: "row"}, [link, where]),
      healthCell,
      el("td", {id: "power-" + p.index}, [lastSent(s, "power", {})]),
      el("td", {id: "shutter-" + p.index}, [lastSent(s, "shutter", {})]),
      el("td", {id: "zoom-" + p.index}, [lens(s, "zoom")]),
      el("td", {id: "focus-" + p.index}, [lens(s, "focus")]),
      el("td", {id: "busy-" + p.index}, [s ? (s.busy ? "busy" : "idle") : "—"]),
      out,
    ]));
  }
  if (focused && focused.startsWith("sel-") && $(focused)) {
    $(focused).focus();
  }
  const count = fleet.projectors.length;
  $("summary").textContent = count + " projectors" + (bad ? ", " + bad + " not OK" : ", all OK");
  document.title = "qel fleet: " + (bad ? bad + " not OK" : "all OK");
  countSelected();
}

function countSelected() {
  $("selcount").textContent = String(fleet.projectors.filter(p => selected[p.index]).length);
  $("sel-all").checked = fleet.projectors.length > 0 && fleet.projectors.every(p => selected[p.index]);
}

async function follow(run) {
  while (run === running) {
    try {
      const next = await get("/api/fleet?since=" + fleet.version);
      if (run !== running) {
        return;
      }
      fleet = next;
      render();
    } catch (e) {
      if (run !== running) {
        return;
      }
      $("summary").textContent = e.message;
      await new Promise(r => setTimeout(r, 1000));
    }
  }
}

// One command to the chosen projectors; each row shows its own outcome.
async function send(button) {
  const all = $("which-all").checked;
  const chosen = all ? fleet.projectors.map(p => p.index) : fleet.projectors.filter(p => selected[p.index]).map(p => p.index);
  const out = $("bar-out");
  if (chosen.length === 0) {
    out.className = "out bad";
    out.textContent = "not sent: no projector selected";
    say(out.textContent);
    return;
  }
  const fields = {name: button.dataset.cmd, projectors: all ? "all" : chosen.join(",")};
  let sent = button.dataset.cmd;
  if (sent === "MEMLOAD") {
    fields.slot = $("fleet-slot").value;
    sent += " " + fields.slot;
  }
  for (const n of chosen) {
    outcomes[n] = {outcome: "busy", sent: sent};
  }
  button.setAttribute("aria-busy", "true");
  out.className = "out busy";
  out.textContent = button.dataset.what + ": sending to " + chosen.length + "…";
  render();
  let answer;
  try {
    answer = await post("/api/fleet/command", fields);
  } catch (e) {
    answer = {sent: sent, results: chosen.map(n => ({index: n, outcome: "refused", text: e.message}))};
  }
  let good = 0;
  for (const r of answer.results) {
    r.sent = answer.sent;
    outcomes[r.index] = r;
    if (r.outcome === "ok") {
      good++;
    }
  }
  button.removeAttribute("aria-busy");
  out.className = "out " + (good === answer.results.length ? "ok" : "bad");
  out.textContent = button.dataset.what + ": " + good + " of " + answer.results.length + " done";
  say(out.textContent);
  render();
}

function showLogin() {
  running++;
  $("fleet").hidden = true;
  $("login").hidden = false;
  $("logout").hidden = true;
  $("password").focus();
}

async function start(t, login) {
  token = t;
  $("login").hidden = true;
  $("fleet").hidden = false;
  $("logout").hidden = !login;
  try {
    const panel = await get("/api/panel");
    const slot = $("fleet-slot");
    slot.textContent = "";
    for (let n = 1; n <= panel.slots; n++) {
      slot.append(el("option", {value: String(n), textContent: String(n)}));
    }
  } catch (e) {
    return;
  }
  follow(++running);
}

for (const b of document.querySelectorAll("button[data-cmd]")) {
  b.addEventListener("click", () => send(b));
}

$("sel-all").addEventListener("change", () => {
  for (const p of fleet.projectors) {
    selected[p.index] = $("sel-all").checked;
  }
  render();
});

$("loginform").addEventListener("submit", async e => {
  e.preventDefault();
  $("loginerror").textContent = "";
  try {
    const b = await request("/api/login", {
      method: "POST",
      headers: {"Content-Type": "application/x-www-form-urlencoded"},
      body: new URLSearchParams({password: $("password").value}),
    });
    $("password").value = "";
    start(b.token, true);
  } catch (err) {
    $("loginerror").textContent = err.message;
  }
});

$("logout").addEventListener("click", async () => {
  try {
    await post("/api/logout", {});
  } catch (e) {
    // Logged out either way.
  }
  showLogin();
});

(async () => {
  try {
    const s = await get("/api/session");
    if (s.authenticated) {
      start(s.token, s.login);
    } else {
      showLogin();
    }
  } catch (e) {
    $("summary").textContent = "qel-web cannot be reached";
  }
})();
