(window.__order = window.__order || []).push({ script: "plugin_init", bridge: typeof window.__DESKVIEW__ });
