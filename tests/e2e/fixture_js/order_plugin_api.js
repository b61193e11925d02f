(window.__order = window.__order || []).push({ script: "plugin_api", bridge: typeof window.__DESKVIEW__ });
