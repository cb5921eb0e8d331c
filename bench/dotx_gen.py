#!/usr/bin/env python3
"""Writes a large skinned, animated .x model in the layout meshbake reads: a grid mesh in frame
Box01 with normals, texture coordinates, colours, one material and one skin-weight block per
bone; a bone tree under Dummy01; and animation set Anim-1 with a rotation and a position
stream per bone."""
import argparse
import math


def matrix(values):
    return ",".join("%.6f" % v for v in values) + ";;"


def translation(x, y, z):
    return [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output")
    parser.add_argument("--vertices", type=int, default=200000)
    parser.add_argument("--bones", type=int, default=40)
    parser.add_argument("--keys", type=int, default=100)
    args = parser.parse_args()

    side = max(2, int(math.sqrt(args.vertices)))
    rows = max(2, args.vertices // side)
    nv = side * rows
    bones = ["Dummy01"] + ["Bone%02d" % b for b in range(1, args.bones)]
    out = []
    w = out.append

    w("xof 0302txt 0032")
    w("template Frame {\n <3d82ab46-62da-11cf-ab39-0020af71e433>\n [...]\n}")
    w("Frame Box01 {")
    w("  FrameTransformMatrix {\n    %s\n  }" % matrix(translation(0, 0, 0)))
    w("  Mesh {")
    w("    %d;" % nv)
    for r in range(rows):
        y = r / (rows - 1) * 10.0
        for c in range(side):
            last = r == rows - 1 and c == side - 1
            w("    %.6f;%.6f;%.6f;%s" % (c / (side - 1) * 10.0 - 5.0, y, math.sin(c * 0.1) * 0.5,
                                        ";" if last else ","))
    faces = []
    for r in range(rows - 1):
        for c in range(side - 1):
            a = r * side + c
            faces.append((a, a + 1, a + side + 1))
            faces.append((a, a + side + 1, a + side))
    w("    %d;" % len(faces))
    w("\n".join("    3;%d,%d,%d;," % f for f in faces[:-1]))
    w("    3;%d,%d,%d;;" % faces[-1])

    w("    MeshNormals {\n      %d;" % nv)
    w("\n".join("      0.000000;0.000000;1.000000;," for _ in range(nv - 1)))
    w("      0.000000;0.000000;1.000000;;")
    w("      %d;" % len(faces))
    w("\n".join("      3;%d,%d,%d;," % f for f in faces[:-1]))
    w("      3;%d,%d,%d;;\n    }" % faces[-1])

    w("    MeshTextureCoords {\n      %d;" % nv)
    w("\n".join("      %.6f;%.6f;," % ((i % side) / side, (i // side) / rows) for i in range(nv - 1)))
    w("      1.000000;1.000000;;\n    }")

    w("    MeshVertexColors {\n      %d;" % nv)
    w("\n".join("      %d;%.6f;0.500000;0.250000;1.000000;;," % (i, (i % 256) / 255.0)
                for i in range(nv - 1)))
    w("      %d;1.000000;0.500000;0.250000;1.000000;;;\n    }" % (nv - 1))

    w("    MeshMaterialList {\n      1;\n      %d;" % len(faces))
    w("\n".join("      0," for _ in range(len(faces) - 1)))
    w("      0;")
    w("      Material {\n        0.800000;0.800000;0.800000;1.000000;;\n        10.000000;")
    w("        0.000000;0.000000;0.000000;;\n        0.000000;0.000000;0.000000;;")
    w("        TextureFilename {\n          \"grid.png\";\n        }\n      }\n    }")

    w("    XSkinMeshHeader {\n      2;\n      4;\n      %d;\n    }" % len(bones))
    # Each row band belongs to two neighbouring bones.
    influences = [[] for _ in bones]
    for i in range(nv):
        band = (i // side) * len(bones) / rows
        b0 = min(int(band), len(bones) - 1)
        b1 = min(b0 + 1, len(bones) - 1)
        t = band - int(band)
        influences[b0].append((i, 1.0 - t * 0.5))
        if b1 != b0:
            influences[b1].append((i, t * 0.5))
    for b, name in enumerate(bones):
        pairs = influences[b] or [(0, 0.0)]
        w("    SkinWeights {\n      \"%s\";\n      %d;" % (name, len(pairs)))
        w("\n".join("      %d," % i for i, _ in pairs[:-1]))
        w("      %d;" % pairs[-1][0])
        w("\n".join("      %.6f," % x for _, x in pairs[:-1]))
        w("      %.6f;" % pairs[-1][1])
        w("      %s\n    }" % matrix(translation(0, -10.0 * b / len(bones), 0)))
    w("  }\n}")

    # Bone tree: bone b hangs under bone (b - 1) // 2.
    children = [[] for _ in bones]
    for b in range(1, len(bones)):
        children[(b - 1) // 2].append(b)

    def frame(b, depth):
        pad = "  " * depth
        w("%sFrame %s {" % (pad, bones[b]))
        w("%s  FrameTransformMatrix {\n%s    %s\n%s  }" % (pad, pad, matrix(translation(0, 0.25, 0)),
                                                           pad))
        for c in children[b]:
            frame(c, depth + 1)
        w("%s}" % pad)

    frame(0, 0)

    w("AnimationSet Anim-1 {")
    step = 4800 // max(1, args.keys - 1)
    for b, name in enumerate(bones):
        w("  Animation Anim-%s {\n    { %s }" % (name, name))
        w("    AnimationKey {\n      0;\n      %d;" % args.keys)
        keys = []
        for k in range(args.keys):
            a = math.sin(k * 0.2 + b) * 0.3
            keys.append("      %d;4;%.6f,%.6f,%.6f,%.6f;;" % (k * step, math.cos(a), math.sin(a), 0, 0))
        w(",\n".join(keys) + ";\n    }")
        w("    AnimationKey {\n      2;\n      %d;" % args.keys)
        keys = ["      %d;3;0.000000,%.6f,0.000000;;" % (k * step, 0.25 + 0.01 * math.sin(k))
                for k in range(args.keys)]
        w(",\n".join(keys) + ";\n    }\n  }")
    w("}")

    with open(args.output, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
