(window.__order = window.__order || []).push({ script: "window_2", bridge: typeof window.__DESKVIEW__ });
