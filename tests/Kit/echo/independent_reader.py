#!/usr/bin/python3
"""An independent reader of the remote protocol's messages.

Writes every record kind the way a lenient peer might (shuffled keys, white
space, unescaped "/", null optionals, repeated set members), has the kit read
and write it back through kit-message-echo, and requires exactly the canonical
form: keys sorted, compact, "/" escaped, optionals left out, sets as sets.
The binary bodies are built and read here field by field with struct.
Usage: independent_reader.py <path of kit-message-echo>
"""

import base64
import json
import random
import struct
import subprocess
import sys

rng = random.Random(20)
UUID = "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B"
failures = []


def loose(value):
    """The value as a lenient peer writes it: shuffled keys, sets with repeats."""
    if isinstance(value, dict):
        items = list(value.items())
        rng.shuffle(items)
        return {k: loose(v) for k, v in items}
    if isinstance(value, frozenset):
        members = list(value)
        if members:
            members.append(members[0])
        rng.shuffle(members)
        return members
    if isinstance(value, list):
        return [loose(v) for v in value]
    return value


def canonical(value):
    if isinstance(value, dict):
        return {k: canonical(v) for k, v in value.items() if v is not None}
    if isinstance(value, frozenset):
        return sorted(value)
    if isinstance(value, list):
        return [canonical(v) for v in value]
    return value


def canonical_text(value):
    text = json.dumps(canonical(value), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return text.replace("/", "\\/")


def loose_text(value):
    indent = rng.choice([None, 1, 3])
    separators = rng.choice([(", ", ": "), (" ,", " :"), (",", ":")])
    return json.dumps(loose(value), indent=indent, separators=separators, ensure_ascii=rng.random() < 0.5)


S = frozenset
photo = {
    "id": 42, "archiveID": 3, "relativePath": "2024/Trips/Café/a.jpg", "fileName": "a.jpg",
    "fileExtension": "jpg", "folderPath": "2024/Trips/Café", "fileSize": 5_000_000_000,
    "fileModifiedAt": 1700000000.25, "capturedAt": None, "isRepresentative": True, "stackID": None,
    "cameraMake": "Fuji/Film", "cameraModel": "X100", "lensModel": None, "iso": 200, "aperture": 2.8,
    "focalLength": 23.0, "shutterSeconds": 0.004, "pixelWidth": 6000, "pixelHeight": 4000,
    "orientation": 1, "videoTimeSeconds": None, "durationSeconds": None, "isPending": False,
}
filters = {
    "extensions": S({"jpg", "heic"}), "cameras": None, "lenses": S(), "capturedAfter": 1e9,
    "capturedBefore": None, "mediaType": "photos", "includePhotosLibrary": False,
}
settings = {"showDuplicates": True, "burstStacking": False, "includePhotosLibrary": True, "searchRelevance": 0.45}
archive = {
    "id": 1, "name": "Drive/One", "kind": "photosLibrary", "parentID": None, "totalPhotos": 10,
    "totalVideos": 2, "isOffline": False, "needsRelink": True, "connection": "networkWireless", "sortOrder": 3,
}
search = {
    "query": "sea / sky", "scope": None, "folderPath": "a/b", "limit": 100, "sort": "nameZA",
    "relevance": 0.5, "filters": filters,
}
image = {
    "photoID": None, "jpeg": base64.b64encode(bytes(range(40))).decode(), "scope": 4, "folderPath": None,
    "limit": 50, "sort": None, "relevance": None, "filters": None,
}
records = {
    "FrameHeader": {"kind": "error", "id": 4294967295, "op": "media/x", "status": 404,
                    "meta": {"reason": "not here/there", "b": "1"}},
    "ClientHello": {"name": "Laptop", "deviceClass": "laptop", "protocolMinor": 0,
                    "features": S({"search", "folders", "imageSearch"})},
    "HostHello": {"name": "Studio", "protocolMinor": 0, "features": S({"searchSort"}), "peerID": "ab12",
                  "libraryRevision": 7, "collectionsRevision": 8, "searchIndexGeneration": 9, "canSearch": True,
                  "settings": settings, "endpoints": ["192.168.1.2:7000", "[fe80::1]:7000"],
                  "relay": {"origin": "https://relay.example/x", "hostID": "a" * 64, "admission": None},
                  "relayCredential": None, "relayEnabled": True, "canEditCollections": None, "sortsSearch": False},
    "HostEventDTO": {"libraryRevision": 1, "collectionsRevision": 2, "searchIndexGeneration": 3,
                     "reason": "searchIndex", "canEditCollections": None, "sortsSearch": True},
    "PairingRequest": {"name": "Ä/B", "deviceClass": "phone",
                       "handshakeHash": base64.b64encode(bytes(range(32))).decode()},
    "PairingResult": {"hostName": "Studio", "peerID": "0123456789abcdef"},
    "LibrarySnapshotDTO": {"hostName": "Studio", "libraryRevision": 1, "collectionsRevision": 2,
                           "searchIndexGeneration": 3, "canSearch": False, "archives": [archive, dict(archive, id=2, parentID=1)],
                           "collections": [{"id": 5, "name": "Best/2024", "photoCount": 0}], "browseRoots": [1],
                           "settings": settings},
    "PlaybackStatusDTO": {"state": "converting", "progress": 0.25, "byteCount": None, "contentType": None,
                          "message": "Converting…"},
    "CollectionNameDTO": {"id": None, "name": " Trip "},
    "CollectionRefDTO": {"id": 9},
    "CollectionMembersDTO": {"collectionID": 9, "photoIDs": [3, 1, 3]},
    "CollectionEditResultDTO": {"collectionsRevision": 4, "collection": {"id": 9, "name": "x", "photoCount": 2},
                                "changed": 1},
    "PhotoDTO": photo,
    "PhotoList": [photo, dict(photo, id=43, videoTimeSeconds=1.5, durationSeconds=12.0)],
    "BrowseQueryDTO": {"scope": 1, "folderPath": None, "collectionID": None, "extensions": None,
                       "cameras": S({"X100"}), "lenses": None, "tags": S({"sea", "sky"}), "capturedAfter": None,
                       "capturedBefore": 1.5e9, "mediaType": "all", "sort": "captureOldest", "limit": 500,
                       "offset": 0, "includePhotosLibrary": None},
    "BrowsePageDTO": {"libraryRevision": 3, "photos": [photo]},
    "BrowseCountDTO": {"libraryRevision": 3, "count": 12345},
    "ScopeRequestDTO": {"scope": None, "folderPath": "x/y", "collectionID": 2, "includePhotosLibrary": None},
    "FilterOptionsDTO": {"extensions": ["jpg", "mov"], "cameras": [], "lenses": ["23/2"], "tags": ["b", "a"]},
    "IDListDTO": {"ids": [5, -1, 5]},
    "SearchRequestDTO": search,
    "SuggestionsRequestDTO": {"scope": None, "folderPath": None, "count": 4},
    "ImageSearchRequestDTO": image,
    "LibraryFiltersDTO": filters,
    "SearchSnapshotOpenDTO": {"owner": UUID.lower(), "text": search, "image": None},
    "SearchSnapshotRefineDTO": {"snapshot": UUID, "relevance": 0.35, "sort": "largest", "filters": filters},
    "SearchSnapshotPageRequestDTO": {"snapshot": UUID, "view": UUID, "offset": 200, "limit": 200},
    "SearchSnapshotInfoDTO": {"snapshot": UUID, "view": UUID, "total": 1000, "offset": 400, "nextOffset": None,
                              "generation": 2, "libraryRevision": 5, "expiresAt": 1700000300.5,
                              "approximate": True, "relevanceAnchor": 0.75},
    "FolderRequestDTO": {"archiveID": 2, "folderPath": "/2024/Trips/"},
    "FolderListDTO": {"libraryRevision": 1, "archiveID": 2, "folderPath": None,
                      "folders": [{"path": "a/b", "name": "b", "itemCount": 3, "hasSubfolders": False}],
                      "isTruncated": True},
    "MediaDescriptionDTO": {"container": "mov", "videoCodec": "hevc", "videoFourCC": "hvc1", "audioCodec": None,
                            "width": 1920, "height": None, "probed": True, "canConvert": False,
                            "message": "No/way"},
    "RelayRoute": {"origin": "http://127.0.0.1:8080/", "hostID": "F" * 64, "admission": "tok/en"},
    "Suggestions": ["beach", "sea/side"],
}

process = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, encoding="utf-8")


def ask(kind, payload):
    process.stdin.write(kind + "\t" + payload.replace("\n", " ") + "\n")
    process.stdin.flush()
    return process.stdout.readline().rstrip("\n")


for kind, record in records.items():
    for attempt in range(4):
        sent = loose_text(record)
        answer = ask(kind, sent)
        if answer != canonical_text(record):
            failures.append(f"{kind}: sent {sent}\n  got      {answer}\n  expected {canonical_text(record)}")
            break

# Required keys: dropping any of them makes the kit refuse the record.
for kind in ["PhotoDTO", "HostHello", "SearchSnapshotInfoDTO", "BrowseQueryDTO", "LibrarySnapshotDTO"]:
    for key, value in records[kind].items():
        if value is None:
            continue
        without = {k: v for k, v in records[kind].items() if k != key}
        answer = ask(kind, loose_text(without))
        optional = key in {"fileModifiedAt", "cameraMake", "cameraModel", "iso", "aperture", "focalLength",
                           "shutterSeconds", "pixelWidth", "pixelHeight", "orientation", "endpoints", "relay",
                           "relayEnabled", "sortsSearch", "scope", "cameras", "tags", "capturedBefore",
                           "relevanceAnchor"}
        if optional == answer.startswith("error"):
            failures.append(f"{kind} without {key}: {answer}")

# Scored-id bodies: 12 bytes each, id int64 LE then float32 LE.
hits = [[1, 1.0], [-7, 0.5], [2**62, 3.25]]
body = bytes.fromhex(ask("scoredEncode", json.dumps(hits)))
if len(body) != 36:
    failures.append(f"scored body of {len(body)} bytes")
for i, (hid, score) in enumerate(hits):
    got_id, got_score = struct.unpack_from("<qf", body, 12 * i)
    if (got_id, got_score) != (hid, score):
        failures.append(f"scored hit {i}: {(got_id, got_score)}")
mine = b"".join(struct.pack("<qf", h, s) for h, s in [(9, 0.125), (-1, -2.0)])
decoded = json.loads(ask("scoredDecode", mine.hex()))
if decoded != [[9, struct.unpack("<I", struct.pack("<f", 0.125))[0]], [-1, struct.unpack("<I", struct.pack("<f", -2.0))[0]]]:
    failures.append(f"scored decode: {decoded}")
if not ask("scoredDecode", (mine + b"\x00").hex()).startswith("error"):
    failures.append("a scored body of 25 bytes was read")

# Preview batches: id int64 LE, length uint32 LE, image bytes.
entries = [[5, base64.b64encode(b"\xff\xd8jpeg").decode()], [6, None], [5, base64.b64encode(b"x").decode()]]
body = bytes.fromhex(ask("previewEncode", json.dumps(entries)))
at = 0
read = []
while at < len(body):
    pid, length = struct.unpack_from("<qI", body, at)
    at += 12
    read.append([pid, base64.b64encode(body[at:at + length]).decode() if length else None])
    at += length
if read != entries:
    failures.append(f"preview batch read here as {read}")
mine = struct.pack("<qI", -3, 3) + b"abc" + struct.pack("<qI", 4, 0)
if json.loads(ask("previewDecode", mine.hex())) != [[-3, base64.b64encode(b"abc").decode()], [4, None]]:
    failures.append("preview batch written here read differently")
if not ask("previewDecode", (mine + struct.pack("<qI", 1, 10) + b"short").hex()).startswith("error"):
    failures.append("a cut preview batch was read")

process.stdin.close()
process.wait()
for failure in failures:
    print("FAIL", failure)
print(f"{len(records)} record kinds checked, {len(failures)} failures")
sys.exit(1 if failures else 0)
