// Checks JSON Schema documents the server serves as tool input schemas.
//
// Input (stdin): a JSON object
//   {"documents": [{"name": "...", "schema": <document>,
//                   "accept": [<instance>...], "reject": [<instance>...]}],
//    "listings": {"schemaDir": "<tests/mcp-schema>",
//                 "cases": [{"version": "2025-06-18", "result": {"tools": [...]}}]}}
// Every document must be valid against the draft 2020-12 meta-schema and
// compile in strict mode (so unknown keywords and unresolvable references are
// errors); each "accept" instance must validate and each "reject" instance
// must not. Each listing case's result must be a ListToolsResult, and each of
// its tools a Tool, under that case's MCP version.
// Output (stdout): a JSON array of problems, empty when everything holds.
// Usage: node validate_jsonschema.mjs < input.json
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Ajv07 = require('ajv').default;
const Ajv2020 = require('ajv/dist/2020.js').default;

const input = JSON.parse(fs.readFileSync(0, 'utf8'));
const problems = [];

function describe(errors) {
  return (errors || []).map((e) => `${e.instancePath || '/'} ${e.message}`).join('; ');
}

// "format" values such as uint32 and double are annotations for clients, not
// formats ajv knows; they are not checked.
const ajv = new Ajv2020({ strict: true, allowUnionTypes: true, validateFormats: false, allErrors: true });

for (const doc of input.documents || []) {
  if (!ajv.validateSchema(doc.schema)) {
    problems.push(`${doc.name}: not a valid 2020-12 schema: ${describe(ajv.errors)}`);
    continue;
  }
  let validate;
  try {
    validate = ajv.compile(doc.schema);
  } catch (e) {
    problems.push(`${doc.name}: does not compile: ${e.message}`);
    continue;
  }
  for (const instance of doc.accept || []) {
    if (!validate(instance)) {
      problems.push(`${doc.name}: refuses ${JSON.stringify(instance)}: ${describe(validate.errors)}`);
    }
  }
  for (const instance of doc.reject || []) {
    if (validate(instance)) problems.push(`${doc.name}: accepts ${JSON.stringify(instance)}`);
  }
}

function mcpValidators(schemaDir, version) {
  const schema = JSON.parse(fs.readFileSync(path.join(schemaDir, version, 'schema.json'), 'utf8'));
  const is2020 = String(schema.$schema || '').includes('2020-12');
  const mcp = is2020 ? new Ajv2020({ strict: false, allErrors: true })
                     : new Ajv07({ strict: false, allErrors: true });
  for (const name of ['uri', 'uri-template', 'byte']) mcp.addFormat(name, /.*/);
  const defsKey = is2020 ? '$defs' : 'definitions';
  mcp.addSchema(schema, 'mcp');
  return {
    tool: mcp.getSchema(`mcp#/${defsKey}/Tool`),
    list: mcp.getSchema(`mcp#/${defsKey}/ListToolsResult`),
  };
}

if (input.listings) {
  const { schemaDir, cases } = input.listings;
  for (const { version, result } of cases) {
    let v;
    try {
      v = mcpValidators(schemaDir, version);
    } catch (e) {
      problems.push(`${version}: cannot load the MCP schema: ${e.message}`);
      continue;
    }
    if (!v.list(result)) problems.push(`${version}: not a ListToolsResult: ${describe(v.list.errors)}`);
    for (const tool of result.tools || []) {
      if (!v.tool(tool)) problems.push(`${version}: ${tool.name} is not a Tool: ${describe(v.tool.errors)}`);
    }
  }
}

process.stdout.write(JSON.stringify(problems));
