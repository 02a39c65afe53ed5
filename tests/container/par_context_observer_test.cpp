// A plug fed by a parse context reads its nested tags outside ReadBody; the
// tag observer must still see them inside that plug's body, so that tools
// showing the tag tree nest them under it.
#include <gtest/gtest.h>

#include <vector>

#include "container/par_context.h"
#include "container/plug_factory.h"
#include "container/rfi_file.h"
#include "fixtures/reader_stream.h"
#include "test_plugs.h"
#include "writer/container_writer.h"

namespace vex {
namespace {

using fixtures::ReaderStream;
using writer::BitWriter;

// Accepts its body by feeding; each fed piece holds one whole tag header,
// which it reads with the file's registry as a texture map reads its image.
class NestingFeedPlug : public RFIPlug {
public:
    bool BeginFeed(RFIFile& file) override {
        file_ = &file;
        return true;
    }
    void Feed(const uint8_t* data, int32_t nBytes) override {
        ReaderStream in(std::vector<uint8_t>(data, data + nBytes));
        RefPtr<RFIPlug> nested(ReadTag(in.stream, file_->registry));
    }

private:
    RFIFile* file_ = nullptr;
};

BitWriter TagHeader(const char* name, uint32_t bodyBits) {
    BitWriter w;
    BitWriter::TagMark mark = w.BeginTag(name);
    w.PatchBits(mark.lengthPos, bodyBits, 32);
    return w;
}

TEST(ParContextObserver, TagsReadWhileFedNestUnderTheFedPlug) {
    PlugRegistry registry;
    registry.Register("nest", new RFIPlugFactoryTmpl<NestingFeedPlug>());
    testing::EventLog log;
    registry.observer = &log;
    RFIFile parent;
    parent.registry = &registry;

    const BitWriter nested = TagHeader("bbox", 0);
    RFIParContext context(parent, 0);
    ReaderStream header(TagHeader("nest", static_cast<uint32_t>(nested.bytes().size() * 8)));
    context.ReadSubHeader(header.stream);
    context.Start(true);
    ASSERT_TRUE(context.feeding);
    context.Deliver(nested.bytes().data(), static_cast<int32_t>(nested.bytes().size()));
    context.Finish(false);

    EXPECT_EQ(log.events, "tag nest;begin nest;tag bbox;end nest;begin nest;end nest;");
}

}  // namespace
}  // namespace vex
