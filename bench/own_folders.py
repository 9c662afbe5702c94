"""The per-user folders a benchmark launch gets of its own.

A program launched by a benchmark writes into the user's XDG folders: the app its desktop
entry and its `text/markdown` default (data and config folders), WebKit its caches and
storage, GTK its recent files. Each launch is pointed at folders under its work folder
instead, so that a benchmark never changes the desktop of the user running it, and every
launch starts from the same empty folders.
"""

import os

XDG_FOLDERS = {
    "XDG_CONFIG_HOME": "config",
    "XDG_DATA_HOME": "data",
    "XDG_CACHE_HOME": "cache",
    "XDG_STATE_HOME": "state",
}


def own_folders(root):
    """Creates the XDG folders under `root` and returns their environment variables."""
    env = {}
    for name, folder in XDG_FOLDERS.items():
        path = os.path.join(root, folder)
        os.makedirs(path, exist_ok=True)
        env[name] = path
    return env
