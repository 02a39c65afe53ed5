#include "print_json.h"

#include <cstdio>
#include <cstdlib>

namespace quillframe {

namespace {

constexpr int kJsonIndent = 2;

// Keeps the key in the output when there is no value: an empty optional gives null, which a reader
// can tell from 0 or an empty string.
template <class T>
Json OptionalJson(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The bare nullptr converts to a JSON null, so a file without a root still yields a "root" key.
Json RootJson(const InfoReport& report) {
    if (!report.root) return nullptr;
    return Json{{"name", report.root->name},
                {"version", OptionalJson(report.root->version)},
                {"flags", OptionalJson(report.root->flags)}};
}

Json ErrorsJson(const InfoReport& report) {
    Json errors = Json::array();
    for (const ErrorInfo& error : report.errors)
        errors.push_back(Json{{"where", error.where}, {"what", error.what}});
    return errors;
}

// Recurses once per nesting level, so the JSON nests exactly as the tags do; a tag without
// children gets an empty "children" array.
Json TagJson(const TagNode& tag) {
    Json children = Json::array();
    for (const TagNode& child : tag.children) children.push_back(TagJson(child));
    return Json{{"name", tag.name}, {"bits", tag.bits}, {"children", std::move(children)}};
}

Json TagsJson(const std::vector<TagNode>& tags) {
    Json list = Json::array();
    for (const TagNode& tag : tags) list.push_back(TagJson(tag));
    return list;
}

// Enough digits to give back the same 32-bit float (%.9g), as a JSON number.
Json FloatJson(float v) {
    char text[32];
    // Dumping the widened double directly would show digits the float never had: 0.1f widens to
    // 0.10000000149..., while this route gives 0.100000001. An infinity or NaN survives strtod,
    // but the JSON library writes it as null.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    return Json(std::strtod(text, nullptr));
}

// A position's place in the list is its vertex number, which the "v" lines of the text report also
// show, so no entry may be skipped.
Json GeometryPositions(const MeshInfo& mesh) {
    Json list = Json::array();
    for (const auto& p : mesh.positions) list.push_back(Json::array({FloatJson(p[0]), FloatJson(p[1]), FloatJson(p[2])}));
    return list;
}

Json GeometryFaces(const MeshInfo& mesh) {
    Json list = Json::array();
    for (const auto& f : mesh.faces) list.push_back(Json::array({f[0], f[1], f[2]}));
    return list;
}

Json OptionalWord(const std::optional<uint32_t>& value) { return value ? Json(*value) : Json(nullptr); }

// null for no material (or a record whose flags are 0).
Json MaterialJson(const std::optional<MaterialInfo>& m) {
    if (!m) return nullptr;
    return Json{{"flags", m->flags},
                {"ambient", OptionalWord(m->ambient)},
                {"diffuse", OptionalWord(m->diffuse)},
                {"specular", OptionalWord(m->specular)},
                {"emissive", OptionalWord(m->emissive)},
                {"power", OptionalWord(m->power)}};
}

Json TexCoordJson(const TexCoordInfo& t) { return Json::array({FloatJson(t[0]), FloatJson(t[1])}); }

template <class T>
Json FloatsJson(const T& values) {
    Json list = Json::array();
    for (float v : values) list.push_back(FloatJson(v));
    return list;
}

// Keeps one output entry per item, in order, so an item without data has to be turned into null by
// `each` instead of being left out.
template <class T, class F>
Json ListJson(const std::vector<T>& items, F&& each) {
    Json list = Json::array();
    for (const T& item : items) list.push_back(each(item));
    return list;
}

// Adds its keys straight to the mesh's object instead of nesting them, so a name used here must
// not repeat one that MeshJson has set: assigning to an existing key replaces its value.
void AddAttributeData(const AttributeInfo& a, Json& object) {
    object["vertexCount"] = a.vertexCount;
    object["faceCount"] = a.faceCount;
    object["texture"] = OptionalJson(a.texture);
    object["texCoords"] = ListJson(a.texCoords, TexCoordJson);
    object["vertexColors"] = a.vertexColors;
    object["faceColors"] = a.faceColors;
    object["materialGroups"] = ListJson(a.materialGroups, [](const MaterialGroupInfo& g) {
        return Json{{"material", MaterialJson(g.material)}, {"texture", OptionalJson(g.texture)}};
    });
    object["faceGroups"] = a.faceGroups;
    // An entry is either null or three coordinate pairs, such as [[0, 0], [1, 0], [0, 1]]. The
    // array is copied into a vector because ListJson takes only vectors.
    object["cornerTexCoords"] = ListJson(a.cornerTexCoords, [](const std::optional<std::array<TexCoordInfo, 3>>& c) {
        return c ? ListJson(std::vector<TexCoordInfo>(c->begin(), c->end()), TexCoordJson) : Json(nullptr);
    });
    object["normals"] = ListJson(a.normals, [](const std::array<float, 3>& n) { return FloatsJson(n); });
    object["cornerNormals"] = a.cornerNormals;
    const DisplaySettingsInfo& d = a.displaySettings;
    object["displaySettings"] = Json{{"flatShading", d.flatShading},
                                     {"displaySetting1", d.displaySetting1},
                                     {"displaySetting2", d.displaySetting2},
                                     {"normalsValid", d.normalsValid}};
    object["overallMaterial"] = MaterialJson(a.overallMaterial);
    object["transform"] = Json{{"scale", FloatJson(a.transform.scale)},
                               {"rotation", FloatsJson(a.transform.rotation)},
                               {"translation", FloatsJson(a.transform.translation)}};
}

Json MeshJson(const MeshInfo& mesh) {
    Json object{{"name", mesh.name},
                {"tag", mesh.tag},
                {"baseVertices", mesh.baseVertices},
                {"baseFaces", mesh.baseFaces},
                {"maxVertices", mesh.maxVertices},
                {"maxFaces", mesh.maxFaces},
                {"records", mesh.records},
                {"basePosition", mesh.basePosition},
                {"attributes", mesh.attributes}};
    if (mesh.hasGeometry) {
        object["positions"] = GeometryPositions(mesh);
        object["faces"] = GeometryFaces(mesh);
        AddAttributeData(mesh.attributeData, object);
    }
    return object;
}

Json MeshesJson(const InfoReport& report) {
    Json list = Json::array();
    for (const MeshInfo& mesh : report.meshes) list.push_back(MeshJson(mesh));
    return list;
}

// Six numbers in one flat array, in stored order; the text report prints the first three and the
// last three on either side of "to".
Json BoxJson(const InfoReport& report) {
    if (!report.bbox) return nullptr;
    Json box = Json::array();
    for (float v : *report.bbox) box.push_back(FloatJson(v));
    return box;
}

Json TexturesJson(const InfoReport& report) {
    Json list = Json::array();
    for (const TextureInfo& t : report.textures)
        list.push_back(Json{{"index", t.index},
                            {"name", t.name},
                            {"width", t.width},
                            {"height", t.height},
                            {"components", t.components},
                            {"complete", t.complete}});
    return list;
}

} // namespace

// Calls the section builders in output order; moving a line moves its key in the printed JSON.
Json ReportJson(const InfoReport& report) {
    Json object = Json::object();
    object["root"] = RootJson(report);
    object["lastErrorCode"] = report.lastErrorCode;
    object["errors"] = ErrorsJson(report);
    object["tags"] = TagsJson(report.tags);
    object["meshes"] = MeshesJson(report);
    object["bbox"] = BoxJson(report);
    object["textures"] = TexturesJson(report);
    return object;
}

// Names come from the file as bytes (a texture map's name is any string):
// bytes that are not UTF-8 print as U+FFFD instead of ending the tool.
void PrintJson(const InfoReport& report, std::ostream& out) {
    out << ReportJson(report).dump(kJsonIndent, ' ', false, Json::error_handler_t::replace) << "\n";
}

} // namespace quillframe
