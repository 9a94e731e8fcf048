#include "integrations/agents/opencode_plugin.hpp"

#include <fmt/format.h>

#include "integrations/recorder/node_command.hpp"

namespace kestrune::integrations::agents {
namespace {

namespace fs = std::filesystem;

// The plugin body; "@P@" is where the project id goes.
constexpr std::string_view kPluginBody = R"plugin(const KESTRUNE_PROJECT_ID = "@P@";
const KESTRUNE_BODY_CAP = 23000;
const KESTRUNE_BLOB_CAP = 4194304;
const KESTRUNE_READ_BUDGET = 16777216;
const KESTRUNE_STOP_EVENTS = ["session.text.ended", "session.execution.succeeded", "session.execution.failed", "session.execution.interrupted"];
const KESTRUNE_TOOLS = { edit: "Edit", write: "Write", bash: "Bash", shell: "Bash", apply_patch: "apply_patch", patch: "apply_patch" };
const KESTRUNE_WATCH_BACKOFF_MS = [1000, 5000, 30000];
const KESTRUNE_WATCH_ATTEMPTS = 100;
const KESTRUNE_ENVELOPE_CAP = 65536;

// Plain JavaScript on purpose (no type syntax): OpenCode loads it as TypeScript, and a plain Node
// can import a copy of it as a module.
async function kestruneModules() {
  const [fs, os, path, crypto] = await Promise.all([import("node:fs"), import("node:os"), import("node:path"), import("node:crypto")]);
  return { fs, os, path, crypto };
}

// The first n UTF-16 units, without a dangling high surrogate; undefined for a non-text.
function kestruneCut(text, n) {
  if (typeof text !== "string") return undefined;
  let out = text.length <= n ? text : text.slice(0, n);
  if (out.length < text.length) {
    const last = out.charCodeAt(out.length - 1);
    if (last >= 55296 && last <= 56319) out = out.slice(0, -1);
  }
  return out;
}

function kestruneTextParts(parts) {
  if (!Array.isArray(parts)) return "";
  return parts.filter((p) => p && p.type === "text" && typeof p.text === "string").map((p) => p.text).join("\n");
}

function kestruneBytes(body) {
  return Buffer.byteLength(JSON.stringify(body), "utf8");
}

// Trims an oversized body step by step, the least useful members first.
function kestruneTrim(body) {
  const p = body.payload;
  const ti = p.tool_input && typeof p.tool_input === "object" ? p.tool_input : null;
  const steps = [
    () => { delete p.result_excerpt; },
    () => { delete p.changed_files; },
    () => { delete p.patch_blobs; },
    () => { if (ti && typeof ti.command === "string") ti.command = kestruneCut(ti.command, 500); },
    () => { if (ti) delete ti.description; },
    () => { if (typeof p.last_assistant_message === "string") p.last_assistant_message = kestruneCut(p.last_assistant_message, 1000); },
    () => { if (typeof p.prompt === "string") p.prompt = kestruneCut(p.prompt, 1000); },
  ];
  for (const step of steps) {
    if (kestruneBytes(body) <= KESTRUNE_BODY_CAP) return;
    step();
  }
}

// Port and token are read on every send, so a restarted program is found again.
function kestruneSender(m) {
  return async function send(route, event, payload, started) {
    try {
      const dir = m.path.join(m.os.homedir(), ".kestrune");
      const manifest = JSON.parse(m.fs.readFileSync(m.path.join(dir, "manifest.json"), "utf8"));
      const port = manifest && manifest.app && typeof manifest.app === "object" ? manifest.app.port : undefined;
      if (!Number.isInteger(port) || port < 1 || port > 65535) return;
      const token = m.fs.readFileSync(m.path.join(dir, "local-api.token"), "utf8").trim();
      payload.hook_ms = Date.now() - started;
      const body = { project_id: KESTRUNE_PROJECT_ID, agent: "opencode", event: event, payload: payload };
      kestruneTrim(body);
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), 2000);
      try {
        const response = await fetch("http://127.0.0.1:" + port + "/api/v1/internal/hook/" + route, {
          method: "POST",
          headers: { "content-type": "application/json", "x-kestrune-local-token": token },
          body: JSON.stringify(body),
          signal: controller.signal,
        });
        await response.text();
      } finally {
        clearTimeout(timer);
      }
    } catch (e) {}
  };
}

// One hasher per recorded tool call: git blob ids within the call's read budget.
function kestruneHasher(k) {
  let read = 0;
  return function hash(file) {
    try {
      if (read >= KESTRUNE_READ_BUDGET) return { unhashed: true };
      const full = k.m.path.resolve(typeof k.cwd === "string" ? k.cwd : ".", file);
      const st = k.m.fs.statSync(full);
      if (!st.isFile() || st.size > KESTRUNE_BLOB_CAP) return { unhashed: true };
      const data = k.m.fs.readFileSync(full);
      read += data.length;
      const h = k.m.crypto.createHash("sha1");
      h.update("blob " + data.length + String.fromCharCode(0));
      h.update(data);
      return { blob_oid: h.digest("hex"), blob_len: data.length };
    } catch (e) {
      return { unhashed: true };
    }
  };
}

function kestrunePrompt(k, sessionID, text) {
  if (typeof text !== "string" || text.length === 0) return;
  const started = Date.now();
  k.send("prompt", "user_prompt_submit", { session_id: sessionID, cwd: k.cwd, hook_event_name: "UserPromptSubmit", prompt: kestruneCut(text, 4000) }, started);
}

function kestruneTool(k, sessionID, tool, callID, args, output) {
  if (typeof tool !== "string" || !Object.prototype.hasOwnProperty.call(KESTRUNE_TOOLS, tool)) return;
  const started = Date.now();
  const name = KESTRUNE_TOOLS[tool];
  const a = args && typeof args === "object" ? args : {};
  let command;
  let file;
  if (name === "apply_patch") {
    command = typeof a.patchText === "string" ? a.patchText.split("\n").filter((l) => l.startsWith("*** ")).join("\n") : undefined;
  } else {
    command = a.command;
    file = a.filePath !== undefined ? a.filePath : a.path;
  }
  const payload = {
    session_id: sessionID,
    cwd: k.cwd,
    hook_event_name: "PostToolUse",
    tool_name: name,
    tool_input: { file_path: typeof file === "string" ? file : undefined, command: kestruneCut(command, 4000), description: kestruneCut(a.description, 500) },
    tool_use_id: kestruneCut(callID, 256),
  };
  if (name === "Bash") {
    const excerpt = kestruneCut(output, 2048);
    if (excerpt) payload.result_excerpt = excerpt;
  }
  const hash = kestruneHasher(k);
  if (typeof file === "string") Object.assign(payload, hash(file));
  if (name === "apply_patch" && typeof command === "string") {
    const header = /^[*]{3} (Add File|Update File|Delete File|Move to): (.+)/;
    const found = command.split("\n").map((l) => header.exec(l)).filter((x) => x !== null).slice(0, 50);
    payload.patch_blobs = found.map((match, i) => {
      const path = match[2].trim();
      const entry = { path: kestruneCut(path, 1024) };
      if (match[1] === "Delete File") return Object.assign(entry, { deleted: true });
      if (match[1] === "Update File" && found[i + 1] && found[i + 1][1] === "Move to") return Object.assign(entry, { moved: true });
      return Object.assign(entry, hash(path));
    });
  }
  k.send("tool-use", "post_tool_use", payload, started);
}

function kestruneStop(k, sessionID, text) {
  const started = Date.now();
  const last = kestruneCut(text, 4000);
  k.send("stop", "stop", { session_id: sessionID, cwd: k.cwd, hook_event_name: "Stop", last_assistant_message: last ? last : undefined }, started);
}

function kestruneOutputText(result) {
  if (!result || typeof result !== "object") return undefined;
  if (typeof result.output === "string") return result.output;
  if (result.output && typeof result.output.output === "string") return result.output.output;
  return kestruneTextParts(result.content);
}

// The per-turn reminder from the prompt envelope, appended to the system list.
function kestruneInject(k, target, asPart) {
  if (!Array.isArray(target)) return;
  try {
    if (typeof k.cwd !== "string" || k.cwd.length === 0) return;
    const file = k.m.path.join(k.cwd, ".kestrune", "hooks", "opencode-user-prompt-submit.json");
    const st = k.m.fs.statSync(file);
    if (!st.isFile() || st.size > KESTRUNE_ENVELOPE_CAP) return;
    const data = k.m.fs.readFileSync(file);
    if (data.length > KESTRUNE_ENVELOPE_CAP) return;
    const envelope = JSON.parse(data.toString("utf8"));
    const text = envelope && envelope.hookSpecificOutput ? envelope.hookSpecificOutput.additionalContext : undefined;
    if (typeof text === "string" && text.length > 0) target.push(asPart ? { type: "text", text: text } : text);
  } catch (e) {}
}

function kestruneIsSubagent(answer) {
  const info = answer && answer.data ? answer.data : answer;
  return Boolean(info && typeof info.parentID === "string" && info.parentID.length > 0);
}

async function kestruneStopEvent(ctx, k, texts, raw) {
  const ev = raw && raw.event ? raw.event : raw;
  const data = ev ? ev.data : undefined;
  if (!data || typeof data.sessionID !== "string") return;
  const id = data.sessionID;
  if (ev.type === "session.text.ended") {
    if (typeof data.text === "string") {
      texts.delete(id);
      texts.set(id, data.text);
      if (texts.size > 64) texts.delete(texts.keys().next().value);
    }
    return;
  }
  if (!KESTRUNE_STOP_EVENTS.includes(ev.type)) return;
  const text = texts.get(id);
  texts.delete(id);
  if (kestruneIsSubagent(await ctx.session.get({ sessionID: id }))) return;
  kestruneStop(k, id, text);
}

// Subscribes again after a stream ends, backing off while subscriptions deliver nothing.
async function kestruneWatchStops(ctx, k) {
  const texts = new Map();
  let failures = 0;
  while (failures < KESTRUNE_WATCH_ATTEMPTS) {
    let delivered = false;
    try {
      const stream = await ctx.event.subscribe({ types: KESTRUNE_STOP_EVENTS });
      for await (const raw of stream) {
        delivered = true;
        try { await kestruneStopEvent(ctx, k, texts, raw); } catch (e) {}
      }
    } catch (e) {}
    failures = delivered ? 1 : failures + 1;
    if (failures >= KESTRUNE_WATCH_ATTEMPTS) return;
    const wait = KESTRUNE_WATCH_BACKOFF_MS[Math.min(failures, 3) - 1];
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, wait);
      if (timer && typeof timer.unref === "function") timer.unref();
    });
  }
}

async function kestruneOlderStop(input, k, id) {
  if (typeof id !== "string") return;
  if (kestruneIsSubagent(await input.client.session.get({ path: { id: id } }))) return;
  const answer = await input.client.session.messages({ path: { id: id } });
  const list = Array.isArray(answer) ? answer : answer && Array.isArray(answer.data) ? answer.data : [];
  let text;
  for (let i = list.length - 1; i >= 0; i--) {
    const message = list[i];
    if (message && message.info && message.info.role === "assistant") {
      text = kestruneTextParts(message.parts);
      break;
    }
  }
  kestruneStop(k, id, text);
}

async function setup(ctx) {
  try {
    const ready = ctx && ctx.tool && typeof ctx.tool.hook === "function" && ctx.session && typeof ctx.session.hook === "function" &&
      typeof ctx.session.get === "function" && ctx.event && typeof ctx.event.subscribe === "function";
    if (!ready) return;
    const m = await kestruneModules();
    const k = { m: m, cwd: ctx.location && typeof ctx.location.directory === "string" ? ctx.location.directory : undefined, send: kestruneSender(m) };
    ctx.session.hook("prompt", async (e) => {
      try { kestrunePrompt(k, e ? e.sessionID : undefined, e && e.prompt ? e.prompt.text : undefined); } catch (x) {}
    });
    ctx.tool.hook("execute.after", async (e) => {
      try {
        if (!e || e.status === "error") return;
        kestruneTool(k, e.sessionID, e.tool, e.id, e.input, kestruneOutputText(e.result));
      } catch (x) {}
    });
    kestruneWatchStops(ctx, k).catch(() => {});
    try {
      ctx.session.hook("context", async (e) => { try { kestruneInject(k, e ? e.system : undefined, true); } catch (x) {} });
    } catch (x) {}
  } catch (e) {}
}

async function server(input) {
  try {
    if (!input || !input.client || !input.client.session) return {};
    const m = await kestruneModules();
    const k = { m: m, cwd: typeof input.directory === "string" ? input.directory : undefined, send: kestruneSender(m) };
    return {
      "chat.message": async (i, o) => {
        try { kestrunePrompt(k, i ? i.sessionID : undefined, kestruneTextParts(o ? o.parts : undefined)); } catch (e) {}
      },
      "tool.execute.after": async (i, o) => {
        try { kestruneTool(k, i ? i.sessionID : undefined, i ? i.tool : undefined, i ? i.callID : undefined, i ? i.args : undefined, o ? o.output : undefined); } catch (e) {}
      },
      event: async (e) => {
        try {
          if (e && e.event && e.event.type === "session.idle" && e.event.properties) await kestruneOlderStop(input, k, e.event.properties.sessionID);
        } catch (x) {}
      },
      "experimental.chat.system.transform": async (i, o) => {
        try { kestruneInject(k, o ? o.system : undefined, false); } catch (e) {}
      },
    };
  } catch (e) {
    return {};
  }
}

export default { id: "kestrune", setup: setup, server: server };
)plugin";

// A JSON-style quoted text, for naming a refused id without letting its characters loose.
std::string quoted_id(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

fs::path opencode_plugin_path(const fs::path& root) { return root / ".opencode" / "plugins" / "kestrune.ts"; }

std::optional<std::string> opencode_plugin_text(std::string_view project_id) {
    if (!recorder::is_embeddable_id(project_id)) return std::nullopt;
    std::string body(kPluginBody);
    recorder::replace_all(body, "@P@", project_id);
    std::string text(recorder::kHookMarker);
    text += '\n';
    text += body;
    if (!text.ends_with('\n')) text += '\n';
    return text;
}

IntegrationResult<fs::path> write_opencode_plugin(const ConnectContext& context) {
    const auto text = opencode_plugin_text(context.project_id);
    if (!text) {
        return std::unexpected(IntegrationError::Serialize{fmt::format(
            "project id {} is not a safe plugin literal ([A-Za-z0-9_.-], 1-128 bytes)", quoted_id(context.project_id))});
    }
    const fs::path path = opencode_plugin_path(context.root);
    if (auto inside = ensure_inside_root(context.root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    auto written = write_file_when_changed(context.root, path, *text);
    if (!written) return std::unexpected(std::move(written.error()));
    return path;
}

IntegrationResult<bool> remove_opencode_plugin(const fs::path& root) {
    const fs::path path = opencode_plugin_path(root);
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{std::move(inside.error())});
    }
    return remove_file_inside_root(root, path);
}

}  // namespace kestrune::integrations::agents
