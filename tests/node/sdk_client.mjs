// Plays an MCP host with the official client, @modelcontextprotocol/sdk, in
// the release installed under the package alias given as the argument
// (package.json pins the newest release as sdk-latest and the last release
// that speaks only 2024-11-05 as sdk-2024). Like a host, it starts the server
// itself through the SDK's StdioClientTransport. It judges nothing: it writes
// what it saw as one JSON object on standard output, and
// tests/e2e/sdk_client_test.cpp holds the expectations.
//
// Input (stdin):
//   {"binary": path, "shared_dir": path, "automation_files": [name...],
//    "served": {"env": {...}, "frames": path}, "waiting": {"env": {...}}}
// "served" is a server whose application agent answers (it logs every frame
// it receives to "frames"); "waiting" is one whose agent never connects, so
// a tool call keeps a session in establishment until the client closes.
// Usage: node sdk_client.mjs <sdk-alias> < config.json
import fs from 'node:fs';
import path from 'node:path';

const alias = process.argv[2];
if (!alias) {
  process.stderr.write('usage: node sdk_client.mjs <sdk-alias> < config.json\n');
  process.exit(2);
}
const { Client } = await import(`${alias}/client/index.js`);
const { StdioClientTransport } = await import(`${alias}/client/stdio.js`);
const sdkPackage = JSON.parse(
  fs.readFileSync(new URL(`./node_modules/${alias}/package.json`, import.meta.url), 'utf8'));
const config = JSON.parse(fs.readFileSync(0, 'utf8'));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, condition, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

function describeError(e) {
  const out = { name: e?.name ?? typeof e, message: String(e?.message ?? e) };
  if (e?.code !== undefined) out.code = e.code;
  if (e?.data !== undefined) out.data = e.data;
  return out;
}

// What the SDK made of one request: its result, or what it threw.
async function outcome(promise) {
  try {
    return { result: await promise };
  } catch (e) {
    return { thrown: describeError(e) };
  }
}

function automationFilesPresent() {
  return config.automation_files.filter((name) => fs.existsSync(path.join(config.shared_dir, name)));
}

function hookCalls(framesPath, method) {
  if (!fs.existsSync(framesPath)) return 0;
  return fs.readFileSync(framesPath, 'utf8').split('\n').filter((line) => {
    try {
      const frame = JSON.parse(line);
      return frame.type === 'call' && frame.method === method;
    } catch {
      return false;
    }
  }).length;
}

// Connects a new client to a new server process. Every raw message in either
// direction is recorded before the SDK handles it, so the report shows what
// went over the pipe, not what the SDK's schemas let through.
async function connect(env) {
  const seen = { sent: [], received: [], stderr: '', exit: null, stderr_ended: null };
  const transport = new StdioClientTransport({ command: config.binary, args: [], env, stderr: 'pipe' });
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    seen.sent.push(message);
    return send(message, options);
  };
  const start = transport.start.bind(transport);
  transport.start = async () => {
    // The client has installed its handler by now: record ahead of it.
    const handle = transport.onmessage;
    transport.onmessage = (message, extra) => {
      seen.received.push(message);
      handle?.(message, extra);
    };
    await start();
    // The SDK keeps its child process private, and the older release drops
    // its reference the moment it closes; the exit status is only on it.
    // 'close' comes once the process has ended and its output pipes are
    // drained, so every message it wrote has been handled by then.
    const child = transport._process;
    seen.exit = new Promise((resolve) => {
      child.once('close', (code, signal) => resolve({ code, signal }));
    });
    transport.stderr.setEncoding('utf8');
    transport.stderr.on('data', (text) => { seen.stderr += text; });
    seen.stderr_ended = new Promise((resolve) => transport.stderr.once('end', resolve));
  };
  const client = new Client({ name: 'wyn-e2e-host', version: '1.0.0' }, { capabilities: {} });
  const connected = await outcome(client.connect(transport));
  return { client, seen, connected };
}

// Every request the client sent, with every raw answer that came for its id.
function exchanges(seen) {
  return seen.sent.filter((m) => m.id !== undefined && m.method !== undefined).map((request) => ({
    id: request.id,
    method: request.method,
    params: request.params ?? null,
    answers: seen.received.filter((m) => m.id === request.id && m.method === undefined),
  }));
}

function lastRequestId(seen, method) {
  const requests = seen.sent.filter((m) => m.method === method && m.id !== undefined);
  return requests.length ? requests[requests.length - 1].id : null;
}

async function stop(client, seen) {
  const closed = await outcome(client.close());
  const exit = await seen.exit;
  await seen.stderr_ended;
  return { closed, exit };
}

async function served() {
  const { client, seen, connected } = await connect(config.served.env);
  const report = { connected };
  if (connected.thrown) return { ...report, exchanges: exchanges(seen), stderr: seen.stderr };
  report.server_version = client.getServerVersion() ?? null;

  report.list = await outcome(client.listTools());
  report.plan = await outcome(client.callTool({ name: 'wyn_get_plan', arguments: {} }));
  report.argument_error = await outcome(client.callTool({ name: 'wyn_open_project', arguments: {} }));
  report.unknown_tool = await outcome(client.callTool({ name: 'wyn_no_such_tool', arguments: {} }));

  // Cancel while the application is carrying the call out, then go on.
  const frames = config.served.frames;
  const before = hookCalls(frames, '__wyn_get_plan');
  const abort = new AbortController();
  const cancelled = outcome(client.callTool(
    { name: 'wyn_get_plan', arguments: {} }, undefined, { signal: abort.signal }));
  await waitFor('the cancelled call to reach the agent', () => hookCalls(frames, '__wyn_get_plan') > before);
  const cancelledId = lastRequestId(seen, 'tools/call');
  abort.abort('the host gave up');
  report.cancelled = { id: cancelledId, ...(await cancelled) };
  report.after_cancel = await outcome(client.callTool({ name: 'wyn_get_brainstorm', arguments: {} }));
  report.cancel_notifications = seen.sent.filter((m) => m.method === 'notifications/cancelled');

  Object.assign(report, await stop(client, seen));
  report.exchanges = exchanges(seen);
  report.unrequested = seen.received.filter(
    (m) => m.method !== undefined || !seen.sent.some((s) => s.method !== undefined && s.id === m.id));
  report.stderr = seen.stderr;
  return report;
}

async function waiting() {
  const { client, seen, connected } = await connect(config.waiting.env);
  const report = { connected };
  if (connected.thrown) return { ...report, stderr: seen.stderr };
  const call = outcome(client.callTool({ name: 'wyn_get_plan', arguments: {} }));
  await waitFor('an automation file', () => automationFilesPresent().length > 0);
  report.files_before_close = automationFilesPresent();
  Object.assign(report, await stop(client, seen));
  report.files_after_exit = automationFilesPresent();
  report.call = await call;
  report.stderr = seen.stderr;
  return report;
}

const report = { sdk: sdkPackage.version, served: await served(), waiting: await waiting() };
// The older release leaves the time limit of a request that a close cut
// short running, which would hold node for another minute.
process.stdout.write(JSON.stringify(report) + '\n', () => process.exit(0));
