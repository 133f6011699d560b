#!/usr/bin/env python3
"""Shape of a mesh file, part by part, read apart from the program.

    scripts/mesh_parts.py FILE [FILE2]

FILE is an STL (binary or ascii; equal points are one vertex) or an OBJ
(polygons fanned into triangles). For every edge-connected part it prints
the faces, whether it is closed, its Euler characteristic V - E + F, its
border loops (connected runs of edges with one face) and, for a closed part,
its signed volume; then the pairs of faces on the same three corners and the
directed edges used twice. With FILE2 it compares the two: the parts, each
part's kind, Euler characteristic and border loops, and the sign of each
closed part's volume, and exits 1 when they differ.
"""
import struct
import sys
from collections import defaultdict


def read_stl(path):
    data = open(path, "rb").read()
    tris = []
    if len(data) >= 84:
        n = struct.unpack_from("<I", data, 80)[0]
        if 84 + 50 * n == len(data):
            for i in range(n):
                v = struct.unpack_from("<12f", data, 84 + 50 * i)
                tris.append((v[3:6], v[6:9], v[9:12]))
            return index(tris)
    corners = []
    for line in data.decode("latin-1").splitlines():
        w = line.split()
        if w and w[0] == "vertex":
            corners.append(tuple(float(x) for x in w[1:4]))
    for i in range(0, len(corners) - 2, 3):
        tris.append(tuple(corners[i:i + 3]))
    return index(tris)


def index(tris):
    ids, points, faces = {}, [], []
    for t in tris:
        f = []
        for p in t:
            if p not in ids:
                ids[p] = len(points)
                points.append(p)
            f.append(ids[p])
        if len(set(f)) == 3:
            faces.append(tuple(f))
    return points, faces


def read_obj(path):
    points, faces = [], []
    for line in open(path, encoding="latin-1"):
        w = line.split()
        if not w:
            continue
        if w[0] == "v":
            points.append(tuple(float(x) for x in w[1:4]))
        elif w[0] == "f":
            c = [int(x.split("/")[0]) - 1 for x in w[1:]]
            for k in range(1, len(c) - 1):
                faces.append((c[0], c[k], c[k + 1]))
    return points, faces


def find(parent, x):
    while parent[x] != x:
        parent[x] = parent[parent[x]]
        x = parent[x]
    return x


def union(parent, a, b):
    a, b = find(parent, a), find(parent, b)
    if a != b:
        parent[max(a, b)] = min(a, b)


def shape(points, faces):
    edges = defaultdict(list)
    directed = defaultdict(int)
    for i, f in enumerate(faces):
        for k in range(3):
            a, b = f[k], f[(k + 1) % 3]
            edges[(min(a, b), max(a, b))].append(i)
            directed[(a, b)] += 1
    parent = list(range(len(faces)))
    for fs in edges.values():
        for g in fs[1:]:
            union(parent, fs[0], g)
    parts = defaultdict(lambda: {"faces": [], "edges": [], "border": []})
    for i in range(len(faces)):
        parts[find(parent, i)]["faces"].append(i)
    for e, fs in edges.items():
        p = parts[find(parent, fs[0])]
        p["edges"].append(e)
        if len(fs) == 1:
            p["border"].append(e)
    result = []
    for p in parts.values():
        verts = {v for i in p["faces"] for v in faces[i]}
        vparent = {v: v for e in p["border"] for v in e}
        for a, b in p["border"]:
            ra, rb = a, b
            while vparent[ra] != ra:
                ra = vparent[ra]
            while vparent[rb] != rb:
                rb = vparent[rb]
            if ra != rb:
                vparent[max(ra, rb)] = min(ra, rb)
        loops = 0
        for v in vparent:
            if vparent[v] == v:
                loops += 1
        closed = not p["border"]
        volume = None
        if closed:
            r = points[faces[p["faces"][0]][0]]
            volume = 0.0
            for i in p["faces"]:
                a, b, c = ([q[k] - r[k] for k in range(3)] for q in (points[j] for j in faces[i]))
                volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                           a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0
        result.append({"faces": len(p["faces"]), "closed": closed,
                       "euler": len(verts) - len(p["edges"]) + len(p["faces"]),
                       "loops": loops, "volume": volume})
    result.sort(key=lambda p: (-p["faces"], p["euler"], p["loops"]))
    seen = defaultdict(int)
    for f in faces:
        seen[tuple(sorted(f))] += 1
    coincident = sum(n * (n - 1) // 2 for n in seen.values())
    twice = sum(1 for n in directed.values() if n > 1)
    return result, coincident, twice


def read(path):
    return read_obj(path) if path.lower().endswith(".obj") else read_stl(path)


def signature(parts):
    def sign(v):
        return 0 if v is None else (1 if v > 0 else -1 if v < 0 else 0)
    return sorted((p["closed"], p["euler"], p["loops"], sign(p["volume"])) for p in parts)


def report(path, parts, coincident, twice):
    print("%s: %d faces, %d parts, coincident face pairs %d, directed edges used twice %d" %
          (path, sum(p["faces"] for p in parts), len(parts), coincident, twice))
    for p in parts:
        print("  %6d faces %-6s euler %3d loops %3d%s" %
              (p["faces"], "closed" if p["closed"] else "open", p["euler"], p["loops"],
               "" if p["volume"] is None else " volume %.6g" % p["volume"]))


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[1] in ("-h", "--help"):
        sys.exit(__doc__)
    first = shape(*read(sys.argv[1]))
    report(sys.argv[1], *first)
    if len(sys.argv) == 2:
        return 0
    second = shape(*read(sys.argv[2]))
    report(sys.argv[2], *second)
    same = signature(first[0]) == signature(second[0])
    clean = second[1] <= first[1] and second[2] <= first[2]
    print("parts kept" if same else "PARTS DIFFER", "; no new coincident faces or doubled edges" if clean
          else "; NEW COINCIDENT FACES OR DOUBLED EDGES")
    return 0 if same and clean else 1


if __name__ == "__main__":
    sys.exit(main())
