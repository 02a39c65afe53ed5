#include "print_json.h"

namespace quillframe {

namespace {

constexpr int kJsonIndent = 2;

template <class T>
Json OptionalJson(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json RootJson(const InfoReport& report) {
    if (!report.root) return nullptr;
    return Json{{"name", report.root->name},
                {"version", OptionalJson(report.root->version)},
                {"flags", OptionalJson(report.root->flags)}};
}

Json ErrorsJson(const InfoReport& report) {
    Json errors = Json::array();
    for (const ErrorInfo& error : report.errors)
        errors.push_back(Json{{"where", OptionalJson(error.where)}, {"what", error.what}});
    return errors;
}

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

} // namespace

Json ReportJson(const InfoReport& report) {
    Json object = Json::object();
    object["root"] = RootJson(report);
    object["lastErrorCode"] = report.lastErrorCode;
    object["errors"] = ErrorsJson(report);
    object["tags"] = TagsJson(report.tags);
    return object;
}

void PrintJson(const InfoReport& report, std::ostream& out) { out << ReportJson(report).dump(kJsonIndent) << "\n"; }

} // namespace quillframe
