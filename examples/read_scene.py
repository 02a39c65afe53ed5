#!/usr/bin/env python3
"""read_scene.py FILE [LIBRARY]: the C API through ctypes.

Prints one line per object of a scene file (name and tag, base and full
faces, texture) and one per texture. LIBRARY is the path of libquillframe.so
(found by the system's loader when not given).
"""
import ctypes
import sys


class Mesh(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p), ("tag", ctypes.c_char_p),
        ("decoded", ctypes.c_int32), ("complete", ctypes.c_int32),
        ("base_faces", ctypes.c_int32), ("faces", ctypes.c_int32), ("max_faces", ctypes.c_int32),
        ("base_vertices", ctypes.c_int32), ("vertex_count", ctypes.c_int32), ("max_vertices", ctypes.c_int32),
        ("records", ctypes.c_int32), ("base_level", ctypes.c_int32), ("level", ctypes.c_int32),
        ("positions", ctypes.POINTER(ctypes.c_float)), ("position_count", ctypes.c_size_t),
        ("triangles", ctypes.POINTER(ctypes.c_int32)), ("triangle_count", ctypes.c_size_t),
        ("normals", ctypes.POINTER(ctypes.c_float)), ("normal_count", ctypes.c_size_t),
        ("tex_coords", ctypes.POINTER(ctypes.c_float)), ("tex_coord_count", ctypes.c_size_t),
        ("vertex_colors", ctypes.POINTER(ctypes.c_uint32)), ("vertex_color_count", ctypes.c_size_t),
        ("face_colors", ctypes.POINTER(ctypes.c_uint32)), ("face_color_count", ctypes.c_size_t),
        ("texture", ctypes.c_int32), ("material_group_count", ctypes.c_int32),
        ("scale", ctypes.c_float), ("rotation", ctypes.c_float * 4), ("translation", ctypes.c_float * 3),
    ]


class Texture(ctypes.Structure):
    _fields_ = [
        ("index", ctypes.c_int32), ("name", ctypes.c_char_p),
        ("width", ctypes.c_int32), ("height", ctypes.c_int32), ("components", ctypes.c_int32),
        ("complete", ctypes.c_int32),
        ("pixels", ctypes.POINTER(ctypes.c_uint8)), ("pixel_bytes", ctypes.c_size_t),
        ("buffer_width", ctypes.c_int32), ("buffer_height", ctypes.c_int32), ("stride", ctypes.c_int32),
    ]


def load(path):
    lib = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    lib.qf_version.restype = ctypes.c_char_p
    lib.qf_error_message.restype = ctypes.c_char_p
    lib.qf_reader_open_file.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(handle)]
    lib.qf_reader_wait.argtypes = [handle]
    lib.qf_reader_last_error.argtypes = [handle]
    lib.qf_reader_last_error.restype = ctypes.c_char_p
    lib.qf_reader_frame.argtypes = [handle, ctypes.c_int, ctypes.POINTER(handle)]
    lib.qf_reader_free.argtypes = [handle]
    lib.qf_frame_free.argtypes = [handle]
    lib.qf_frame_refused.argtypes = [handle]
    lib.qf_frame_mesh_count.argtypes = [handle]
    lib.qf_frame_mesh_count.restype = ctypes.c_size_t
    lib.qf_frame_mesh.argtypes = [handle, ctypes.c_size_t, ctypes.POINTER(Mesh)]
    lib.qf_frame_texture_count.argtypes = [handle]
    lib.qf_frame_texture_count.restype = ctypes.c_size_t
    lib.qf_frame_texture.argtypes = [handle, ctypes.c_size_t, ctypes.POINTER(Texture)]
    return lib


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: read_scene.py FILE [LIBRARY]")
    lib = load(sys.argv[2] if len(sys.argv) == 3 else "libquillframe.so")
    reader = ctypes.c_void_p()
    status = lib.qf_reader_open_file(sys.argv[1].encode(), 1, ctypes.byref(reader))
    if status != 0:
        sys.exit("read_scene.py: %s" % lib.qf_error_message(status).decode())
    try:
        lib.qf_reader_wait(reader)
        frame = ctypes.c_void_p()
        status = lib.qf_reader_frame(reader, 0, ctypes.byref(frame))
        if status != 0:
            sys.exit("read_scene.py: %s" % lib.qf_reader_last_error(reader).decode())
        try:
            if lib.qf_frame_refused(frame):
                sys.exit("read_scene.py: %s is not a scene this reader can show" % sys.argv[1])
            mesh = Mesh()
            for i in range(lib.qf_frame_mesh_count(frame)):
                lib.qf_frame_mesh(frame, i, ctypes.byref(mesh))
                line = "%s (%s): %d base faces, %d full faces" % (mesh.name.decode(), mesh.tag.decode(),
                                                                 mesh.base_faces, mesh.max_faces)
                if mesh.texture >= 0:
                    line += ", texture %d" % mesh.texture
                print(line)
            texture = Texture()
            for i in range(lib.qf_frame_texture_count(frame)):
                lib.qf_frame_texture(frame, i, ctypes.byref(texture))
                print('texture %d "%s": %d x %d%s' % (texture.index, texture.name.decode(errors="replace"),
                                                    texture.width, texture.height,
                                                    "" if texture.complete else " (incomplete)"))
        finally:
            lib.qf_frame_free(frame)
    finally:
        lib.qf_reader_free(reader)


if __name__ == "__main__":
    main()
