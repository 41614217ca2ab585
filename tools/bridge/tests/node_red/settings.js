// Node-RED for the test only: no editor, no HTTP nodes; the debug nodes'
// lines (logged at "info") on standard output.
module.exports = {
  uiHost: "127.0.0.1",
  uiPort: 0,
  httpAdminRoot: false,
  httpNodeRoot: false,
  flowFile: "flows.json",
  credentialSecret: false,
  logging: { console: { level: "info", metrics: false, audit: false } },
};
