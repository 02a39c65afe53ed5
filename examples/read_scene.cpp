// read_scene FILE: prints one line per object of a scene file (its name
// and tag, base and full face counts, texture) and one per texture.
#include <cstdio>

#include <quillframe/quillframe.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_scene FILE\n");
        return 2;
    }
    try {
        quillframe::Reader reader = quillframe::Reader::open_file(argv[1]);
        reader.wait();
        quillframe::Frame frame = reader.frame();
        if (frame.refused) {
            std::fprintf(stderr, "read_scene: %s is not a scene this reader can show\n", argv[1]);
            return 1;
        }
        for (const quillframe::Mesh& mesh : frame.meshes) {
            std::printf("%s (%s): %d base faces, %d full faces", mesh.name.c_str(), mesh.tag.c_str(), mesh.base_faces,
                        mesh.max_faces);
            if (mesh.texture) std::printf(", texture %d", *mesh.texture);
            std::printf("\n");
        }
        for (const quillframe::Texture& t : frame.textures)
            std::printf("texture %d \"%s\": %d x %d%s\n", t.index, t.name.c_str(), t.width, t.height,
                        t.complete ? "" : " (incomplete)");
        for (const quillframe::Problem& p : frame.problems)
            std::printf("problem %d: %s\n", static_cast<int>(p.code), p.what.c_str());
    } catch (const quillframe::Error& e) {
        std::fprintf(stderr, "read_scene: %s\n", e.what());
        return 1;
    }
    return 0;
}
