(window.__order = window.__order || []).push({ script: "window_1", bridge: typeof window.__DESKVIEW__ });
