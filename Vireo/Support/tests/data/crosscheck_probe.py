#!/usr/bin/python3
"""Reads pictures with exiftool and songs with mutagen and prints what those tools find, so the
cross-check tests can compare it with our own readers.

Usage:  crosscheck_probe.py image FILE...   (runs "exiftool -j -n -G1": raw numbers, keys named by group)
        crosscheck_probe.py audio FILE...   (reads with mutagen)
        crosscheck_probe.py genres          (mutagen's ID3v1 genre list)
        crosscheck_probe.py tag FILE key=value...  (tags a song with mutagen; see tag_song)
        crosscheck_probe.py plist FILE key=value... (writes a property list with plistlib)

Output is plain lines the tests parse without a JSON reader: "@@<TAB>path" opens a file's block,
then one "key<TAB>value" line per field. Tabs and line breaks inside values become spaces.
Exit status 3 means the tool is missing.
"""

import json
import shutil
import subprocess
import sys


def clean(value):
    text = value if isinstance(value, str) else json.dumps(value) if isinstance(value, (list, dict)) else str(value)
    return text.replace("\t", " ").replace("\r", " ").replace("\n", " ")


def emit(key, value):
    print(f"{key}\t{clean(value)}")


def probe_images(paths):
    exiftool = shutil.which("exiftool")
    if exiftool is None:
        print("exiftool is not installed", file=sys.stderr)
        return 3
    run = subprocess.run([exiftool, "-j", "-n", "-G1", *paths], capture_output=True, text=True, timeout=120)
    try:
        records = json.loads(run.stdout or "[]")
    except json.JSONDecodeError:
        print("exiftool gave no JSON: " + run.stderr, file=sys.stderr)
        return 1
    for record in records:
        print(f"@@\t{record.get('SourceFile', '')}")
        for key, value in record.items():
            if key != "SourceFile":
                emit(key, value)
    return 0


def picture_kind(mime, data):
    """The picture format as the tag names it, falling back to its leading bytes."""
    m = (mime or "").lower()
    if m in ("image/jpeg", "image/jpg", "jpg"):
        return "jpeg"
    if m in ("image/png", "png"):
        return "png"
    if data[:3] == b"\xff\xd8\xff":
        return "jpeg"
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return "png"
    return "other"


def probe_id3(song):
    tags = song.tags
    emit("id3version", "%d.%d" % tags.version[:2])
    names = {"TIT2": "title", "TPE1": "artist", "TALB": "album", "TCOM": "composer", "TRCK": "track"}
    for frame_id, key in names.items():
        frame = tags.get(frame_id)
        if frame is not None and frame.text:
            emit(key, str(frame.text[0]))
    # Version 2.4 keeps the year in TDRC; mutagen moves TYER there when it reads older tags.
    date = tags.get("TDRC") or tags.get("TYER")
    if date is not None and date.text:
        emit("date", str(date.text[0]))
    genre = tags.get("TCON")
    if genre is not None:
        emit("genre", "/".join(genre.genres))
    pictures = tags.getall("APIC")
    emit("covers", len(pictures))
    if pictures:
        emit("cover_kind", picture_kind(pictures[0].mime, pictures[0].data))
        emit("cover_bytes", len(pictures[0].data))


def probe_mp4(song):
    tags = song.tags or {}
    names = {"\xa9nam": "title", "\xa9ART": "artist", "\xa9alb": "album", "\xa9wrt": "composer",
             "\xa9day": "date", "\xa9gen": "genre"}
    for atom, key in names.items():
        if atom in tags and tags[atom]:
            emit(key, tags[atom][0])
    if "gnre" in tags and tags["gnre"]:
        # mutagen keeps the numeric genre as its code; the name comes from the ID3v1 list (code - 1).
        from mutagen._constants import GENRES
        code = tags["gnre"][0]
        if 1 <= code <= len(GENRES):
            emit("genre", GENRES[code - 1])
    if "trkn" in tags and tags["trkn"]:
        number, count = tags["trkn"][0]
        emit("track", f"{number}/{count}" if count else f"{number}")
    covers = tags.get("covr", [])
    emit("covers", len(covers))
    if covers:
        from mutagen.mp4 import MP4Cover
        fmt = covers[0].imageformat
        emit("cover_kind", "jpeg" if fmt == MP4Cover.FORMAT_JPEG else "png" if fmt == MP4Cover.FORMAT_PNG else "other")
        emit("cover_bytes", len(bytes(covers[0])))


def probe_audio(paths):
    try:
        import mutagen
        import mutagen.mp3
        import mutagen.mp4
    except ImportError:
        print("mutagen is not installed", file=sys.stderr)
        return 3
    for path in paths:
        print(f"@@\t{path}")
        try:
            if path.lower().endswith(".mp3"):
                song = mutagen.mp3.MP3(path)
            else:
                song = mutagen.mp4.MP4(path)
        except Exception as err:  # the test reports what the tool could not read
            emit("error", f"{type(err).__name__}: {err}")
            continue
        info = song.info
        emit("length", "%.6f" % info.length)
        emit("bitrate", getattr(info, "bitrate", 0))
        emit("sample_rate", getattr(info, "sample_rate", 0))
        if isinstance(song, mutagen.mp3.MP3):
            emit("bitrate_mode", str(info.bitrate_mode).split(".")[-1])  # CBR, VBR, ABR or UNKNOWN
        if song.tags is None:
            emit("covers", 0)
        elif isinstance(song, mutagen.mp3.MP3):
            probe_id3(song)
        else:
            probe_mp4(song)
    return 0


def tag_song(path, settings):
    """Tags a song with mutagen from key=value settings: version (3 or 4, MP3 only), title,
    artist, album, date, track ("n" or "n/m"), genre, composer, cover (a picture file) and
    mime (its type). In MP3 text, "||" separates several values of one frame."""
    try:
        import mutagen.id3 as id3
        import mutagen.mp4 as mp4
    except ImportError:
        print("mutagen is not installed", file=sys.stderr)
        return 3
    cover = None
    if "cover" in settings:
        with open(settings["cover"], "rb") as f:
            cover = f.read()
    mime = settings.get("mime", "image/jpeg")
    if path.lower().endswith(".mp3"):
        tags = id3.ID3()
        frames = {"title": id3.TIT2, "artist": id3.TPE1, "album": id3.TALB, "date": id3.TDRC,
                  "track": id3.TRCK, "genre": id3.TCON, "composer": id3.TCOM}
        for key, frame in frames.items():
            if key in settings:
                tags.add(frame(encoding=3, text=settings[key].split("||")))
        if cover is not None:
            tags.add(id3.APIC(encoding=3, mime=mime, type=3, desc="Cover", data=cover))
        tags.save(path, v2_version=int(settings.get("version", "4")), v1=0)
    else:
        song = mp4.MP4(path)
        if song.tags is None:
            song.add_tags()
        names = {"title": "\xa9nam", "artist": "\xa9ART", "album": "\xa9alb", "date": "\xa9day",
                 "genre": "\xa9gen", "composer": "\xa9wrt"}
        for key, atom in names.items():
            if key in settings:
                song.tags[atom] = [settings[key]]
        if "track" in settings:
            number, _, count = settings["track"].partition("/")
            song.tags["trkn"] = [(int(number), int(count or 0))]
        if cover is not None:
            kind = mp4.MP4Cover.FORMAT_PNG if mime == "image/png" else mp4.MP4Cover.FORMAT_JPEG
            song.tags["covr"] = [mp4.MP4Cover(cover, imageformat=kind)]
        song.save()
    return 0


def write_plist(path, settings):
    """Writes an XML property list with plistlib from key=value settings: "name:int=5" makes an
    integer, "name:data=FILE" a data value with the file's bytes, anything else a string."""
    import plistlib
    values = {}
    for key, value in settings.items():
        name, _, kind = key.partition(":")
        if kind == "int":
            values[name] = int(value)
        elif kind == "data":
            with open(value, "rb") as f:
                values[name] = f.read()
        else:
            values[name] = value
    with open(path, "wb") as f:
        plistlib.dump(values, f, fmt=plistlib.FMT_XML)
    return 0


def probe_genres():
    try:
        from mutagen._constants import GENRES
    except ImportError:
        print("mutagen is not installed", file=sys.stderr)
        return 3
    for code, name in enumerate(GENRES):
        emit(code, name)
    return 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "genres":
        return probe_genres()
    if len(argv) >= 3 and argv[1] == "plist":
        return write_plist(argv[2], dict(arg.split("=", 1) for arg in argv[3:]))
    if len(argv) >= 3 and argv[1] == "tag":
        return tag_song(argv[2], dict(arg.split("=", 1) for arg in argv[3:]))
    if len(argv) < 3 or argv[1] not in ("image", "audio"):
        print(__doc__, file=sys.stderr)
        return 2
    return probe_images(argv[2:]) if argv[1] == "image" else probe_audio(argv[2:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
