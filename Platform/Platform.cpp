// Anchor of the stand-in library: each service lives in its own folder beside this file.
