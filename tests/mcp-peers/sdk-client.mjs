// Drives one MCP stdio server with the official SDK client: initialize,
// tools/list, then the reference server's echo tool through tools/call.
// Usage: node sdk-client.mjs <command> [arguments...]; the server gets this
// process's whole environment. Prints one JSON line with what it saw and
// exits 0, or prints the failure on standard error and exits 1.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [command, ...args] = process.argv.slice(2);
const transport = new StdioClientTransport({ command, args, env: process.env, stderr: "pipe" });
let serverErrors = "";
transport.stderr?.on("data", (chunk) => { serverErrors += chunk.toString(); });
const client = new Client({ name: "corvel-peer-test", version: "1.0.0" });
try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  const called = await client.callTool({ name: "echo", arguments: { message: "hello through corvel" } });
  console.log(JSON.stringify({
    server: client.getServerVersion()?.name ?? null,
    tools: tools.map((t) => t.name).sort(),
    echo: called.content?.[0]?.text ?? null,
  }));
  await client.close();
  process.exit(0);
} catch (error) {
  console.error(`sdk client: ${error?.message ?? error}\n${serverErrors}`);
  process.exit(1);
}
