// The texture load manager: cheapest-first decoding steps, leaving the
// queue once complete, hooks, and errors that cost only their texture; and
// a texture plug built on a real JPEG plug driven to its final picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "container/rfi_file.h"
#include "fixtures/jpeg_fixture.h"
#include "runtime/errors.h"
#include "runtime/refobj.h"
#include "runtime/thread.h"
#include "textures/image.h"
#include "textures/jpeg_plug.h"
#include "textures/txt_cache.h"
#include "textures/txt_info.h"
#include "textures/txt_load_manager.h"

namespace vex {
namespace {

// A manager whose clock moves only when a test plug spends time.
class ScriptedManager : public RFTxtLoadManager {
public:
    double now = 1.0e6;  // far from zero: durations must not lose precision

protected:
    double Now() const override { return now; }
};

// A texture plug whose decoding step costs a fixed time and is logged.
class CostPlug : public RFIVtxtPlug {
public:
    CostPlug(TxtCache& cache, int32_t number, double cost_, ScriptedManager& manager_, std::vector<int32_t>& log_)
        : texture(cache.GetOrCreate(number)), cost(cost_), manager(manager_), log(log_) {}

    TxtInfo* Texture() override { return texture.get(); }
    void SetTextureAccess(TxtCacheAccess*) override {}
    bool DecodeStep() override {
        log.push_back(texture->index);
        manager.now += cost;
        if (raise) throw ErrorX("Unknown", "jpeg_start_output suspended");
        return true;
    }
    bool ImageInfo(int32_t&, int32_t&, int32_t&) override { return false; }
    bool IsComplete() override { return complete; }

    RefPtr<TxtInfo> texture;
    double cost;
    bool complete = false;
    bool raise = false;
    ScriptedManager& manager;
    std::vector<int32_t>& log;
};

class LoadManager : public ::testing::Test {
protected:
    CostPlug* AddPlug(int32_t number, double cost) {
        plugs.push_back(RefPtr<CostPlug>(new CostPlug(cache, number, cost, manager, log)));
        manager.Add(plugs.back().get());
        return plugs.back().get();
    }
    std::vector<int32_t> StepLog() {
        log.clear();
        manager.Step();
        return log;
    }

    TxtCache cache;
    ScriptedManager manager;
    std::vector<int32_t> log;
    std::vector<RefPtr<CostPlug>> plugs;
};

TEST_F(LoadManager, StepsGoToTheCheapestTextureFirst) {
    AddPlug(0, 0.0);
    AddPlug(1, 0.5);
    AddPlug(2, 0.2);
    EXPECT_EQ(StepLog().size(), 3u);  // every texture once; equal keys in any order
    EXPECT_EQ(StepLog(), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_EQ(StepLog(), (std::vector<int32_t>{0, 2, 1}));
    EXPECT_TRUE(manager.Pending());
}

// Many textures with random costs: after the first round the order of a
// round is the order of the time spent, whatever the heap's shape.
TEST_F(LoadManager, RoundsFollowAccumulatedTime) {
    std::mt19937 random(7);
    std::vector<double> costs;
    for (int32_t i = 0; i < 40; ++i) {
        costs.push_back(static_cast<double>(random() % 1000) / 1024.0);
        AddPlug(i, costs.back());
    }
    StepLog();
    for (int round = 2; round <= 4; ++round) {
        const std::vector<int32_t> order = StepLog();
        ASSERT_EQ(order.size(), costs.size());
        for (size_t k = 1; k < order.size(); ++k)
            ASSERT_LE(costs[order[k - 1]], costs[order[k]]) << "round " << round << " place " << k;
    }
}

TEST_F(LoadManager, TexturesLeaveAfterTheStepThatStartsComplete) {
    CostPlug* done = AddPlug(0, 0.1);
    CostPlug* later = AddPlug(1, 0.1);
    done->complete = true;
    EXPECT_EQ(StepLog().size(), 2u);
    EXPECT_EQ(StepLog(), (std::vector<int32_t>{1}));
    later->complete = true;  // completes between steps: one more step renders the rest
    EXPECT_EQ(StepLog(), (std::vector<int32_t>{1}));
    EXPECT_FALSE(manager.Pending());
    EXPECT_TRUE(StepLog().empty());
    manager.Add(done);  // managed once: not queued again
    EXPECT_FALSE(manager.Pending());
}

TEST_F(LoadManager, PlugsWithoutTextureAreIgnored) {
    CostPlug* plug = AddPlug(0, 0.0);
    CostPlug empty(cache, 1, 0.0, manager, log);
    empty.texture = nullptr;
    manager.Add(&empty);
    EXPECT_EQ(StepLog(), (std::vector<int32_t>{0}));
    EXPECT_EQ(plug->refs(), 2);  // the test's and the manager's
}

TEST_F(LoadManager, FailingDecodeCostsOnlyItsTexture) {
    AddPlug(0, 0.1)->raise = true;
    AddPlug(1, 0.2);
    EXPECT_NO_THROW(StepLog());
    EXPECT_EQ(StepLog(), (std::vector<int32_t>{1}));
}

TEST_F(LoadManager, HooksBoundTheWork) {
    struct Budget : RFTxtLoadManager::TxtLoadHook {
        bool MayStart() override { return start; }
        bool MayContinue() override { return steps-- > 0; }
        bool start = true;
        int steps = 2;
    };
    const double costs[] = {0.1, 0.25, 0.3, 0.45};
    for (int32_t i = 0; i < 4; ++i) AddPlug(i, costs[i]);
    StepLog();
    auto* budget = new Budget();
    manager.SetHook(budget, true);
    EXPECT_EQ(StepLog(), (std::vector<int32_t>{0, 1}));
    budget->start = false;
    EXPECT_TRUE(StepLog().empty());
    manager.SetHook(nullptr, false);  // back to the default hook; the budget is deleted
    // The textures not stepped stayed queued with their keys:
    // 0 at 0.2, 2 at 0.3, 3 at 0.45, 1 at 0.5.
    EXPECT_EQ(StepLog(), (std::vector<int32_t>{0, 2, 3, 1}));
}

// ---- A texture plug over a JPEG plug, as a texture map builds it ----

class JpegTexturePlug : public RFIVtxtPlug, public RFIJpegSnapCreator {
public:
    JpegTexturePlug(TxtCacheAccess& access, int32_t number) : image(new RFIJpegPlug()), texture(access.Get(number)) {
        image->creator = this;
    }
    TxtInfo* Texture() override { return texture.get(); }
    void SetTextureAccess(TxtCacheAccess*) override {}
    bool DecodeStep() override {
        if (!image->DecodeStep()) return false;
        texture->Changed();
        return true;
    }
    bool ImageInfo(int32_t& w, int32_t& h, int32_t& c) override { return image->ImageInfo(w, h, c); }
    bool IsComplete() override { return image->InputComplete(); }
    void CreateSnap(int32_t w, int32_t h, int32_t c) override {
        image->SetTarget(texture->AllocateImage(w, h, c), false);
    }

    RefPtr<RFIJpegPlug> image;
    RefPtr<TxtInfo> texture;
};

struct ChangeCounter : TxtCache {
    ~ChangeCounter() override { Clear(); }
    void Changed(TxtInfo*) override { ++changes; }
    int changes = 0;
};

// The parse thread feeds two pictures in slices while the display side
// runs frames: under the accessor's lock, one manager step per frame. At
// the end both textures hold their final pictures (TSan checks the locks).
TEST(LoadManagerThread, DecodesPicturesWhileTheyArrive) {
    fixtures::JpegSpec big;
    big.width = 120;
    big.height = 90;
    big.progressive = true;
    fixtures::JpegSpec small = big;
    small.width = 20;
    small.height = 20;
    small.kind = fixtures::JpegKind::kGrey;
    const std::vector<uint8_t> pictures[2] = {fixtures::MakeJpeg(big), fixtures::MakeJpeg(small)};

    ChangeCounter cache;
    cache.newPowerOfTwo = true;
    TxtCacheAccess access(&cache);
    RFTxtLoadManager manager;
    RefPtr<JpegTexturePlug> plugs[2] = {new JpegTexturePlug(access, 0), new JpegTexturePlug(access, 1)};
    RFIFile file;
    for (int i = 0; i < 2; ++i) {
        plugs[i]->image->bodyLength = static_cast<int32_t>(8 * pictures[i].size());
        plugs[i]->image->BeginFeed(file);
        manager.Add(plugs[i].get());
    }

    struct Feeder {
        RefPtr<JpegTexturePlug>* plugs;
        const std::vector<uint8_t>* pictures;
    } feeder{plugs, pictures};
    Thread parse;
    ASSERT_TRUE(parse.Start(
        [](void* argument) {
            auto* f = static_cast<Feeder*>(argument);
            constexpr size_t kSlice = 97;
            for (size_t at = 0; at < std::max(f->pictures[0].size(), f->pictures[1].size()); at += kSlice)
                for (int i = 0; i < 2; ++i)
                    if (at < f->pictures[i].size())
                        f->plugs[i]->image->Feed(f->pictures[i].data() + at,
                                                 static_cast<int32_t>(std::min(kSlice, f->pictures[i].size() - at)));
        },
        &feeder));
    int frames = 0;
    while (manager.Pending()) {
        access.Lock();
        manager.Step();
        access.Unlock();
        ++frames;
    }
    parse.Join();
    EXPECT_GE(frames, 1);
    EXPECT_GE(cache.changes, 2);
    for (int i = 0; i < 2; ++i) {
        const fixtures::ReferenceImage reference = fixtures::DecodeReference(pictures[i]);
        const Image* pixels = plugs[i]->texture->pixels;
        ASSERT_NE(pixels, nullptr);
        const size_t rowBytes = static_cast<size_t>(reference.width) * reference.components;
        for (int32_t y = 0; y < reference.height; ++y)
            ASSERT_EQ(0, std::memcmp(pixels->Row(reference.height - 1 - y), reference.pixels.data() + y * rowBytes, rowBytes));
    }
    EXPECT_EQ(plugs[0]->texture->pixels->width, 128);
}

} // namespace
} // namespace vex
