"use strict";

const $ = id => document.getElementById(id);
// A fleet projector's panel lives under /p/<n>/ and asks that path's API.
const base = (location.pathname.match(/^\/p\/\d+/) || [""])[0];

// What the page knows: the session's token, the panel's catalogue, the
// newest state and when it came, and the health shown.
let token = "";
let panel = null;
let running = 0;
let feed = {version: 0, answering: false, problem: "", state: null};
let stateAt = 0;
let reachable = true;
let health = "";
let ageTimer = 0;
let stateWaiters = [];
const sliderHeld = {};

const HEALTH = {
  "OK": "",
  "PROJECTOR LINE OFFLINE": "The serial adapter or its cable is gone: check the USB serial adapter and the cable to the projector; qel opens the line again by itself.",
  "LINE STALLED": "The projector line takes no bytes: check that the projector is on and its serial port enabled; each command fails until one goes through.",
  "DAEMON NOT ANSWERING": "qel itself does not answer: check that the service runs (systemctl status qel).",
  "PANEL NOT REACHABLE": "This page cannot reach qel-web: check the network to the board and that qel-web runs (systemctl status qel-web).",
  "DUMB MODE": "No projector model is configured, or the definition file lacks it: qel sends nothing to the projector.",
};

const FLAGS = {
  HELO: "lens activity since the flags were last cleared",
  LCU: "the lens memory was written since the flags were last cleared",
  DEBUG: "no serial port: commands are only logged",
};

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

// The two ways to qel-web: a lost session shows the login, and a network
// failure marks qel-web unreachable, in one place.
async function request(path, options) {
  let r;
  try {
    r = await fetch(base + path, Object.assign({credentials: "same-origin"}, options));
  } catch (e) {
    setReachable(false);
    throw new Error("qel-web cannot be reached");
  }
  setReachable(true);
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

// Sends one command and shows its outcome in out: sending, then the
// daemon's own word. success is said only when the daemon said ok.
async function act(out, name, args, success) {
  if (out) {
    out.className = "out busy";
    out.textContent = "sending…";
  }
  let result;
  try {
    result = await post("/api/command", {name: name, args: args || ""});
  } catch (e) {
    result = {outcome: "refused", text: e.message};
  }
  const words = {
    ok: success || "done",
    dropped: "dropped: " + result.text,
    refused: "refused: " + result.text,
    failed: "failed: " + result.text,
    noanswer: result.text || "no answer from the daemon",
  };
  const text = words[result.outcome] || result.text;
  if (out) {
    out.className = "out " + (result.outcome === "ok" ? "ok" : "bad");
    out.textContent = text;
    say(out.dataset.what ? out.dataset.what + ": " + text : text);
  }
  return result;
}

function outFor(id, what) {
  const out = el("output", {className: "out", id: id + "-out"});
  out.htmlFor = id;
  out.dataset.what = what;
  return out;
}

// A state newer than the given version whose test passes, or the newest
// after the time-out.
function stateWhere(test, timeoutMs) {
  if (feed.state && test(feed.state)) {
    return Promise.resolve(feed.state);
  }
  return new Promise(resolve => {
    const entry = {test: test, resolve: resolve};
    stateWaiters.push(entry);
    setTimeout(() => {
      stateWaiters = stateWaiters.filter(w => w !== entry);
      resolve(feed.state);
    }, timeoutMs);
  });
}

// Press and hold: one step at a time, the next only once the daemon has
// answered the last and the axis is still; nothing after the release. A
// key's own repeat is ignored.
function holdButton(label, name, cmd, axis) {
  const b = el("button", {textContent: label, type: "button", className: "send"});
  b.setAttribute("aria-label", name);
  b.dataset.hold = cmd;
  b.dataset.axis = axis;
  const out = el("output", {className: "out"});
  out.dataset.what = name;
  let holding = false;
  let looping = false;
  const run = async () => {
    if (looping) {
      return;
    }
    looping = true;
    b.setAttribute("aria-busy", "true");
    while (holding && !b.disabled) {
      const before = feed.version;
      const result = await act(out, b.dataset.hold, "", "");
      if (result.outcome !== "ok") {
        break;
      }
      out.textContent = "";
      const a = b.dataset.axis;
      await stateWhere(s => feed.version > before && still(s[a]), 3000);
    }
    looping = false;
    b.removeAttribute("aria-busy");
  };
  const start = e => {
    e.preventDefault();
    b.focus();
    holding = true;
    run();
  };
  const stop = () => {
    holding = false;
  };
  b.addEventListener("pointerdown", start);
  for (const ev of ["pointerup", "pointerleave", "pointercancel", "blur"]) {
    b.addEventListener(ev, stop);
  }
  b.addEventListener("keydown", e => {
    if (e.key === "Enter" || e.key === " ") {
      if (!e.repeat) {
        start(e);
      } else {
        e.preventDefault();
      }
    }
  });
  b.addEventListener("keyup", e => {
    if (e.key === "Enter" || e.key === " ") {
      stop();
    }
  });
  b.addEventListener("contextmenu", e => e.preventDefault());
  return [b, out];
}

function still(a) {
  return !a || (a.target === null && !a.resetting);
}

function seconds(axis) {
  const n = panel.resetSeconds[axis];
  return n ? "about " + n + " s" : "a moment";
}

function buildPanel() {
  $("model").textContent = (panel.fleetName ? panel.fleetName + ": " : "") +
    (panel.model ? panel.model : (panel.projector || "no model"));
  $("modelproblem").textContent = panel.modelProblem;
  $("logout").hidden = !panel.login;

  const quick = $("quick");
  quick.replaceChildren();
  for (const q of panel.buttons) {
    const id = "cmd-" + q.name;
    const b = el("button", {textContent: q.label, type: "button", className: "send", id: id});
    b.dataset.cmd = q.name;
    const out = outFor(id, q.label);
    quick.append(el("span", {className: "pair"}, [b, out]));
  }
  if (!quick.children.length) {
    quick.append(el("p", {className: "note", textContent: "The model defines no power, shutter or mute commands."}));
  }

  const lens = $("lens");
  lens.replaceChildren();
  const axes = Object.keys(panel.axes);
  for (const axis of axes) {
    const a = panel.axes[axis];
    const slider = el("input", {type: "range", min: 0, max: 1, step: 1, value: 0, id: axis + "-slider", className: "send"});
    slider.setAttribute("aria-label", axis + " position in steps");
    const sliderOut = outFor(axis + "-slider", axis + " move");
    const go = () => {
      sliderHeld[axis] = Date.now() + 1500;
      act(sliderOut, a.absSteps, slider.value, "at " + slider.value);
    };
    slider.addEventListener("input", () => {
      sliderHeld[axis] = Date.now() + 1500;
    });
    slider.addEventListener("change", go);
    slider.addEventListener("keydown", e => {
      if (e.key !== "PageUp" && e.key !== "PageDown") {
        return;
      }
      e.preventDefault();
      const tenth = Math.max(1, Math.round(Number(slider.max) / 10));
      const next = Number(slider.value) + (e.key === "PageUp" ? tenth : -tenth);
      slider.value = Math.min(Number(slider.max), Math.max(0, next));
      go();
    });
    const [minus, minusOut] = holdButton("−", axis + " −", a.minus, axis);
    const [plus, plusOut] = holdButton("+", axis + " +", a.plus, axis);
    const reset = el("button", {type: "button", className: "send", id: axis + "-reset", textContent: "Find position"});
    reset.setAttribute("aria-label", "Find position of the " + axis + " (a reset, " + seconds(axis) + ")");
    reset.dataset.cmd = a.reset;
    const meter = el("div", {className: "meter", id: axis + "-bar"}, [el("div", {className: "fill"})]);
    meter.setAttribute("role", "meter");
    meter.setAttribute("aria-label", axis + " position");
    meter.setAttribute("aria-valuemin", "0");
    meter.setAttribute("aria-valuemax", "1");
    meter.setAttribute("aria-valuenow", "0");
    lens.append(el("div", {className: "axis", id: "axis-" + axis}, [
      el("div", {className: "row"}, [el("strong", {textContent: axis}), el("span", {className: "axis-text", id: axis + "-text"})]),
      meter,
      el("div", {className: "row"}, [minus, slider, plus, reset]),
      el("div", {className: "row"}, [minusOut, plusOut, sliderOut, outFor(axis + "-reset", axis + " reset")]),
    ]));
  }
  $("lens-section").hidden = axes.length === 0;
  $("lensnote").textContent = axes.length ? "A reset drives the lens to its end stop and counts from there: zoom " + seconds("zoom") + (panel.axes.focus ? ", focus " + seconds("focus") : "") + "." : "";

  const calAxes = axes.filter(x => panel.axes[x].calibrate);
  $("cal-section").hidden = calAxes.length === 0;
  $("calaxis").replaceChildren(...calAxes.map(x => el("option", {value: x, textContent: x})));
  calAxis();

  buildSlots();
  buildOthers();
}

function buildSlots() {
  const slots = $("slots");
  slots.replaceChildren();
  for (let n = 1; n <= panel.slots; n++) {
    const label = el("input", {type: "text", value: panel.labels[n] || "", id: "label-" + n, placeholder: "label"});
    label.setAttribute("aria-label", "Label of slot " + n);
    const message = el("span", {id: "label-" + n + "-msg", className: "out"});
    label.setAttribute("aria-describedby", message.id);
    const check = () => {
      const count = [...label.value.trim()].length;
      const bad = count > 40;
      label.setAttribute("aria-invalid", bad ? "true" : "false");
      message.className = bad ? "out bad" : "out";
      message.textContent = bad ? "at most 40 characters, this is " + count : "";
      return !bad;
    };
    label.addEventListener("input", check);
    label.addEventListener("change", async () => {
      if (!check()) {
        return;
      }
      try {
        await post("/api/label", {slot: n, label: label.value});
        message.className = "out ok";
        message.textContent = "label saved";
      } catch (e) {
        label.setAttribute("aria-invalid", "true");
        message.className = "out bad";
        message.textContent = e.message;
      }
    });
    const out = outFor("load-" + n, "slot " + n);
    const save = el("button", {textContent: "Save", type: "button", id: "save-" + n, className: "send"});
    save.setAttribute("aria-label", "Save slot " + n);
    save.addEventListener("click", () => act(out, "MEMSAVE", String(n), "slot " + n + " saved"));
    const load = el("button", {textContent: "Load", type: "button", id: "load-" + n, className: "main send"});
    load.setAttribute("aria-label", "Load slot " + n);
    load.addEventListener("click", () => act(out, "MEMLOAD", String(n), "slot " + n + " loaded"));
    const holds = el("span", {id: "holds-" + n, className: "note", textContent: "…"});
    slots.append(el("tr", {}, [
      el("td", {textContent: n}),
      el("td", {}, [label, el("br"), message]),
      el("td", {}, [holds]),
      el("td", {}, [save, " ", load, el("br"), out]),
    ]));
  }
}

function rangeText(c, i) {
  const r = c.ranges[i];
  return r ? r[0] + " to " + r[1] : "";
}

function buildOthers() {
  const plain = $("plain");
  const witharg = $("witharg");
  plain.replaceChildren();
  witharg.replaceChildren();
  const shown = new Set(panel.buttons.map(q => q.name));
  const buttons = el("div", {className: "row"});
  for (const c of panel.commands) {
    if (c.daemon || shown.has(c.name)) {
      continue;
    }
    const id = "cmd-" + c.name;
    if (c.max === 0) {
      const name = c.label || c.name;
      const b = el("button", {textContent: name, type: "button", className: "send", id: id});
      b.dataset.cmd = c.name;
      if (c.label) {
        b.title = c.name;
      }
      buttons.append(el("span", {className: "row"}, [b, outFor(id, name)]));
      continue;
    }
    const kind = c.type === "integer" ? "whole number" : "number";
    const inputs = [];
    for (let i = 0; i < c.max; i++) {
      const f = el("input", {type: "text", inputMode: c.type === "integer" ? "numeric" : "decimal", id: "arg-" + c.name + "-" + i});
      const range = rangeText(c, i);
      f.placeholder = range || kind;
      f.setAttribute("aria-label", c.name + (c.max > 1 ? " argument " + (i + 1) : "") + ", a " + kind + (range ? " from " + range : ""));
      f.addEventListener("input", () => f.setAttribute("aria-invalid", "false"));
      inputs.push(f);
    }
    const go = el("button", {textContent: "Send", type: "submit", className: "send", id: id});
    go.setAttribute("aria-label", "Send " + c.name);
    const out = outFor(id, c.name);
    const ranges = c.ranges.map((r, i) => rangeText(c, i)).join(", ");
    const form = el("form", {className: "row"}, [
      el("label", {textContent: c.name, htmlFor: inputs[0].id}),
      ...inputs,
      el("span", {className: "note", textContent: kind + (ranges ? ", " + ranges : "")}),
      go,
      out,
    ]);
    form.dataset.cmd = c.name;
    form.addEventListener("submit", e => {
      e.preventDefault();
      const re = c.type === "integer" ? /^[-+]?\d+$/ : /^[-+]?(\d+\.?\d*|\.\d+)$/;
      const values = inputs.map(f => f.value.trim());
      for (let i = 0; i < values.length; i++) {
        const r = c.ranges[i];
        let problem = "";
        if (!re.test(values[i])) {
          problem = "a " + kind + " is needed";
        } else if (r && (Number(values[i]) < r[0] || Number(values[i]) > r[1])) {
          problem = values[i] + " is outside " + rangeText(c, i);
        }
        if (problem) {
          inputs[i].setAttribute("aria-invalid", "true");
          out.className = "out bad";
          out.textContent = "not sent: " + problem;
          say(c.name + ": not sent: " + problem);
          return;
        }
      }
      act(out, c.name, values.join(" "), "");
    });
    witharg.append(form);
  }
  if (buttons.children.length) {
    plain.append(buttons);
  }
  if (!buttons.children.length && !witharg.children.length) {
    plain.append(el("p", {className: "note", textContent: "none"}));
  }
}

function calAxisName() {
  return $("calaxis").value;
}

function calAxis() {
  const axis = calAxisName();
  const a = panel.axes[axis];
  const steps = $("calsteps");
  steps.replaceChildren();
  if (!a) {
    return;
  }
  const [minus, minusOut] = holdButton("−", "calibration step " + axis + " −", a.minus, axis);
  const [plus, plusOut] = holdButton("+", "calibration step " + axis + " +", a.plus, axis);
  minus.id = "calminus";
  plus.id = "calstep";
  steps.append(minus, plus, minusOut, plusOut);
  const r = panel.reduceMax[axis];
  $("calnote").textContent = "Start drives the " + axis + " to its end stop (" + seconds(axis) + "). Step until the lens reaches its far end, then end there: the count becomes the travel, the lens memory file is written and the lens reset." +
    (r ? " The configuration reduces the usable travel (" + axis + " reducemax = " + r + ")." : "");
  renderCalibration();
}

function axisState(axis) {
  return feed.state ? feed.state[axis] : null;
}

// The travel an axis had before its calibration started: the state has
// none while it calibrates, and the page may be reloaded meanwhile.
function travelBefore(axis) {
  const s = axisState(axis);
  if (s && !s.calibrating) {
    sessionStorage.setItem("qel-travel-" + axis, s.travel === null ? "" : String(s.travel));
    return s.travel;
  }
  const kept = sessionStorage.getItem("qel-travel-" + axis);
  return kept ? Number(kept) : null;
}

function renderCalibration() {
  const axis = calAxisName();
  const s = axisState(axis);
  const calibrating = !!(s && s.calibrating);
  const travel = travelBefore(axis);
  if (calibrating) {
    $("caltravel").textContent = travel ? "travel before this calibration: " + travel + " steps (Cancel keeps it)" : "not calibrated before";
  } else {
    const usable = s && s.usable !== travel ? " (usable " + s.usable + ")" : "";
    $("caltravel").textContent = travel ? "travel now: " + travel + " steps" + usable : "not calibrated yet";
  }
  let count = "—";
  if (s && s.resetting) {
    count = "resetting: driving to the end stop (" + seconds(axis) + ")…";
  } else if (calibrating) {
    count = (s.steps === null ? 0 : s.steps) + " steps";
  }
  $("calcount").textContent = count;
  $("calend").disabled = !calibrating || !s.steps || s.resetting || !sendAllowed();
  $("calcancel").disabled = !calibrating || !sendAllowed();
  for (const b of $("calsteps").querySelectorAll("button")) {
    b.disabled = !calibrating || !sendAllowed();
  }
}

function endCalibration(max) {
  const axis = calAxisName();
  const s = axisState(axis);
  const newMax = max ? Number(max) : (s ? s.steps : 0);
  const travel = travelBefore(axis);
  const run = () => act($("calend-out"), panel.axes[axis].end, max || "", axis + " calibrated: " + newMax + " steps");
  if (travel && newMax < travel) {
    $("endconfirm-text").textContent = "This sets the " + axis + " travel to " + newMax + " steps, less than the " + travel + " before.";
    $("endconfirm").hidden = false;
    $("endyes").onclick = () => {
      $("endconfirm").hidden = true;
      run();
    };
    $("endno").focus();
    return;
  }
  run();
}

function words(axis, a) {
  if (a.calibrating) {
    return "calibrating: " + (a.steps === null ? 0 : a.steps) + " steps counted";
  }
  if (a.resetting) {
    return "resetting: driving to the end stop (" + seconds(axis) + ")" + (a.target !== null ? ", then to " + a.target : "");
  }
  if (a.travel === null) {
    return "not calibrated: calibrate it below";
  }
  if (a.position === null) {
    return "calibrated (" + a.usable + " steps), position unknown until the next move resets it (" + seconds(axis) + ")";
  }
  return a.position + " of " + a.usable + " steps" + (a.target !== null && a.target !== a.position ? ", moving to " + a.target : "");
}

// A stalled line is known to work again only by a command that goes
// through, so sending stays possible; each one shows its own failure.
function sendAllowed() {
  return health === "OK" || health === "LINE STALLED";
}

function healthOf() {
  if (!reachable) {
    return "PANEL NOT REACHABLE";
  }
  if (!feed.answering || !feed.state) {
    return "DAEMON NOT ANSWERING";
  }
  const s = feed.state;
  if (s.dumb) {
    return "DUMB MODE";
  }
  if (s.link === "offline") {
    return "PROJECTOR LINE OFFLINE";
  }
  if (s.link === "stalled") {
    return "LINE STALLED";
  }
  return "OK";
}

function showHealth() {
  const now = healthOf();
  const box = $("health");
  if (now !== health) {
    health = now;
    box.className = "health " + (now === "OK" ? "ok" : "bad");
    $("health-word").textContent = now;
    let help = HEALTH[now];
    if (now === "DAEMON NOT ANSWERING" && feed.problem && reachable) {
      help += " (" + feed.problem + ")";
    }
    $("health-help").textContent = help;
    say(now === "OK" ? "Health OK" : now + ". " + help);
    document.body.classList.toggle("stale", now !== "OK" && now !== "DUMB MODE");
    clearInterval(ageTimer);
    ageTimer = 0;
    if (now !== "OK" && stateAt) {
      ageTimer = setInterval(showAge, 1000);
    }
  }
  showAge();
  const model = panel && panel.model ? panel.model : "qel";
  document.title = model + " — " + now + " — qel control panel";
  for (const c of document.querySelectorAll("#panel .send")) {
    c.disabled = !sendAllowed();
  }
  if (panel) {
    renderCalibration();
    renderLens();
  }
}

function showAge() {
  if (health === "OK" || !stateAt) {
    $("age").textContent = "";
    return;
  }
  const ago = Math.round((Date.now() - stateAt) / 1000);
  $("age").textContent = "Shown: the last known state, from " + new Date(stateAt).toLocaleTimeString() + " (" + ago + " s ago).";
}

function renderLens() {
  const s = feed.state;
  if (!s) {
    return;
  }
  for (const axis of Object.keys(panel.axes)) {
    const a = s[axis];
    if (!a) {
      continue;
    }
    const text = words(axis, a);
    $(axis + "-text").textContent = text;
    const bar = $(axis + "-bar");
    const max = a.usable || 0;
    const known = a.position !== null && !a.calibrating;
    bar.dataset.position = a.position === null ? "" : a.position;
    bar.dataset.maximum = a.usable === null ? "" : a.usable;
    bar.setAttribute("aria-valuemax", String(Math.max(1, max)));
    bar.setAttribute("aria-valuenow", String(known ? a.position : 0));
    bar.setAttribute("aria-valuetext", text);
    bar.querySelector(".fill").style.width = (known && max > 0 ? Math.min(100, 100 * a.position / max) : 0) + "%";
    const slider = $(axis + "-slider");
    slider.max = String(Math.max(1, max));
    slider.disabled = !known || !max || !sendAllowed();
    if (known && !(sliderHeld[axis] > Date.now())) {
      slider.value = String(a.target !== null ? a.target : a.position);
    }
    slider.setAttribute("aria-valuetext", known ? slider.value + " of " + max + " steps" : text);
  }
}

function render() {
  const s = feed.state;
  showHealth();
  if (!s) {
    return;
  }
  $("activity").textContent = s.busy ? "BUSY" : "IDLE";
  const flags = $("flags");
  flags.replaceChildren();
  for (const f of s.flags) {
    if (!FLAGS[f]) {
      continue;
    }
    const chip = el("span", {className: "flag", id: "flag-" + f, textContent: f + ": " + FLAGS[f], title: FLAGS[f]});
    flags.append(chip);
  }
  if (s.flags.some(f => f === "HELO" || f === "LCU")) {
    const clear = el("button", {type: "button", className: "send", id: "cmd-CLEARFLAGS", textContent: "Clear the flags"});
    clear.dataset.cmd = "CLEARFLAGS";
    clear.disabled = !sendAllowed();
    flags.append(clear);
  }
  const sent = [];
  const names = {power: "power", shutter: "shutter", picturemute: "picture mute", avmute: "AV mute", soundmute: "sound mute", input: "input", freeze: "freeze"};
  for (const [key, name] of Object.entries(names)) {
    const v = s.lastsent ? s.lastsent[key] : null;
    if (v) {
      sent.push(name + " " + v.value + " (" + new Date(v.at).toLocaleTimeString() + ")");
    }
  }
  $("lastsent").textContent = sent.length ? "Last sent through qel, not read from the projector: " + sent.join(", ") + "." : "Nothing sent through qel yet since its start.";
  for (let n = 1; n <= panel.slots; n++) {
    const slot = s.slots ? s.slots[String(n)] : null;
    const cell = $("holds-" + n);
    if (!cell) {
      continue;
    }
    if (!slot) {
      cell.textContent = "empty";
    } else {
      const parts = [];
      for (const axis of ["zoom", "focus"]) {
        if (panel.axes[axis]) {
          parts.push(axis + " " + (slot[axis] === null ? "unknown" : slot[axis]));
        }
      }
      cell.textContent = parts.join(", ") || "holds a slot";
    }
  }
  if (!render.followed && s) {
    // After a reload: the wizard follows the axis being calibrated.
    render.followed = true;
    for (const axis of Object.keys(panel.axes)) {
      if (s[axis] && s[axis].calibrating && panel.axes[axis].calibrate && calAxisName() !== axis) {
        $("calaxis").value = axis;
        calAxis();
      }
    }
  }
  for (const w of stateWaiters.filter(w => w.test(s))) {
    w.resolve(s);
  }
  stateWaiters = stateWaiters.filter(w => !w.test(s));
}

async function follow(run) {
  while (run === running) {
    try {
      const next = await get("/api/events?since=" + feed.version);
      if (run !== running) {
        return;
      }
      feed = next;
      // The age shown is that of the last state with the line working.
      if (feed.answering && feed.state && feed.state.link !== "offline" && feed.state.link !== "stalled") {
        stateAt = Date.now();
      }
      render();
      refreshLog(run);
    } catch (e) {
      if (run !== running) {
        return;
      }
      showHealth();
      await new Promise(r => setTimeout(r, 1000));
    }
  }
}

function setReachable(yes) {
  if (reachable !== yes) {
    reachable = yes;
    if (panel) {
      showHealth();
    }
  }
}

// The log changes with the state: read again a second after a change,
// never while nothing happens.
let logDue = 0;

function refreshLog(run) {
  if (logDue) {
    return;
  }
  logDue = setTimeout(async () => {
    logDue = 0;
    if (run !== running) {
      return;
    }
    try {
      const l = await get("/api/log");
      $("log").textContent = l.error ? l.error : l.lines.join("\n");
    } catch (e) {
      $("log").textContent = e.message;
    }
  }, 1000);
}

function showLogin() {
  token = "";
  running++;
  $("panel").hidden = true;
  $("login").hidden = false;
  $("logout").hidden = true;
  $("password").focus();
}

async function start(t) {
  token = t;
  try {
    panel = await get("/api/panel");
  } catch (e) {
    return;
  }
  for (const axis of Object.keys(panel.axes)) {
    const a = panel.axes[axis];
    a.absSteps = axis === "zoom" ? "ZOOMX" : "FOCUSX";
    a.reset = axis === "zoom" ? "ZOOMRESET" : "FOCUSRESET";
  }
  $("login").hidden = true;
  $("panel").hidden = false;
  buildPanel();
  const run = ++running;
  health = "";
  showHealth();
  follow(run);
}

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
    start(b.token);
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

document.addEventListener("click", e => {
  const b = e.target.closest("button[data-cmd]");
  if (b) {
    act($(b.id + "-out"), b.dataset.cmd, "", "");
  }
});

$("calaxis").addEventListener("change", calAxis);

$("calstart").addEventListener("click", () => {
  const axis = calAxisName();
  const s = axisState(axis);
  if (s && s.travel) {
    $("calconfirm-text").textContent = "The " + axis + " has a travel of " + s.travel + " steps. It stays until you end the new calibration; Cancel keeps it.";
    $("calconfirm").hidden = false;
    $("calno").focus();
    return;
  }
  act($("calstart-out"), panel.axes[axis].start, "", "calibrating " + axis + ": step to the far end");
});

$("calyes").addEventListener("click", () => {
  $("calconfirm").hidden = true;
  const axis = calAxisName();
  act($("calstart-out"), panel.axes[axis].start, "", "calibrating " + axis + ": step to the far end");
});

$("calno").addEventListener("click", () => {
  $("calconfirm").hidden = true;
});

$("calend").addEventListener("click", () => endCalibration(""));

$("calendmax").addEventListener("click", () => {
  const v = $("calmax").value.trim();
  if (!/^\d+$/.test(v) || Number(v) < 1) {
    $("calend-out").className = "out bad";
    $("calend-out").textContent = "not sent: the maximum is a whole number of steps from 1";
    $("calmax").setAttribute("aria-invalid", "true");
    return;
  }
  $("calmax").setAttribute("aria-invalid", "false");
  endCalibration(v);
});

$("endno").addEventListener("click", () => {
  $("endconfirm").hidden = true;
});

$("calcancel").addEventListener("click", () => {
  const axis = calAxisName();
  act($("calcancel-out"), panel.axes[axis].cancel, "", "calibration left, the old travel kept");
});

$("clearall").addEventListener("click", () => {
  $("clearconfirm").hidden = false;
  $("clearno").focus();
});

$("clearno").addEventListener("click", () => {
  $("clearconfirm").hidden = true;
});

$("clearyes").addEventListener("click", async () => {
  $("clearconfirm").hidden = true;
  const result = await act($("clearall-out"), "MEMCLEAR", "", "every slot and label cleared");
  if (result.outcome === "ok") {
    for (let n = 1; n <= panel.slots; n++) {
      $("label-" + n).value = "";
    }
  }
});

(async () => {
  try {
    const s = await get("/api/session");
    if (s.authenticated) {
      start(s.token);
    } else {
      showLogin();
    }
  } catch (e) {
    $("health-word").textContent = "PANEL NOT REACHABLE";
    $("health").className = "health bad";
    $("health-help").textContent = HEALTH["PANEL NOT REACHABLE"];
  }
})();
