// Loading and saving template files against the virtual module, through the
// device library and the real packet codec.
#include "filecore/template_transfer.h"
#include "fingerprint/engine.h"
#include "link/link.h"
#include "module/module.h"
#include "tavr/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace dactyl::filecore {
namespace {

namespace fs = std::filesystem;

// Byte i is id*31 + i modulo 256, so each id gives a distinct, recognisable record of n bytes.
Bytes record(std::uint8_t id, std::size_t n = 512) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(id * 31 + i);
    return b;
}

// Takes any bytes of the template length as a template, so patterns stand in.
struct AnyTemplate : module::Engine {
    // Accepts any bytes of exactly the expected length, so the module stores patterns that no real
    // engine would read.
    bool readable(const Bytes& t, std::size_t n) override { return t.size() == n; }
};

// Cancels once `after` templates went by; records the pages stored and the
// progress reported.
struct Hooks : TransferHooks {
    int after = -1;
    int asked = 0;
    std::vector<int> pages;
    std::vector<std::pair<int, int>> steps;
    // With after at -1 the short-circuit skips the increment and the call always returns false.
    // Otherwise the post-increment returns false for the first `after` calls and true from then
    // on: with after = 2, two templates go through and the third check cancels.
    bool cancelled() override { return after >= 0 && asked++ >= after; }
    void stored(int page) override { pages.push_back(page); }
    void progress(int done, int total) override { steps.emplace_back(done, total); }
};

// Gives (0, total) up to (total, total), which is total + 1 steps: one before the first template
// and one after each.
std::vector<std::pair<int, int>> stepsOf(int total) {
    std::vector<std::pair<int, int>> steps;
    for (int i = 0; i <= total; ++i)
        steps.emplace_back(i, total);
    return steps;
}

class TemplateTransferTest : public ::testing::Test {
protected:
    void SetUp() override { boot(std::make_shared<AnyTemplate>()); }
    // A module with this engine (null: the fingerprint engine), opened as target.
    void boot(std::shared_ptr<module::Engine> engine) {
        // Closes the old handle before the module it talks to is destroyed, then detaches every
        // device so the registry holds only the new one.
        if (target.handle)
            PSCloseDeviceEx(target.handle);
        module.reset();
        tavr::detachAll();
        PSSetCharLen(512);
        auto [host, mod] = link::makePipe({0});
        // The registry's factory lambda must be copyable, so the host end sits behind a shared
        // pointer and the factory moves it out; after that first call the moved-from pointer is
        // empty.
        auto hostEnd = std::make_shared<std::unique_ptr<link::Link>>(std::move(host));
        tavr::attachDevice(tavr::DeviceKind::Usb, [hostEnd] { return std::move(*hostEnd); });
        module::ModuleConfig config;
        // Twenty pages, which the capacity cases below count against.
        config.capacity = 20;
        config.engine = std::move(engine);
        module = std::make_unique<module::Module>(std::move(mod), config);
        module->start();
        ASSERT_EQ(PSOpenDeviceEx(&target.handle, PS_DEVICE_USB, 0, 6, 2, 0), PS_OK);
        // The folder is made only on the first boot, so a later boot in the same test keeps the
        // files already written.
        if (!dir.empty())
            return;
        dir = fs::temp_directory_path() /
              ("dactyl-tt-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        PSCloseDeviceEx(target.handle);
        module.reset();
        tavr::detachAll();
        fs::remove_all(dir);
    }
    // Reads a page back through UploadTemplate; a failure names the page and the test carries on
    // with whatever bytes came back.
    Bytes pageBytes(int page) {
        Bytes b;
        EXPECT_EQ(UploadTemplate(target, page, b), 0) << "page " << page;
        return b;
    }
    std::string file(const char* name) { return (dir / name).string(); }
    Bytes fileBytes(const char* name) {
        std::ifstream in(dir / name, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Opens the reader with the file layer's record length; the load fills pages from `start` on
    // and stays below `capacity`.
    LoadResult load(const char* name, int start, Hooks& hooks, int capacity = 20) {
        TemplateFileReader reader;
        EXPECT_TRUE(reader.open(file(name), TemplateFileRecordLength()));
        return LoadTemplates(target, reader, start, capacity, hooks);
    }

    std::unique_ptr<module::Module> module;
    ModuleTarget target;
    fs::path dir;
};

TEST_F(TemplateTransferTest, SaveInListOrderThenLoadRenumbersOntoConsecutivePages) {
    // Stored out of page order so the save can show that the file follows the list order it is
    // given, not the page numbers.
    for (auto [page, id] : {std::pair{7, 1}, std::pair{3, 2}, std::pair{12, 3}})
        ASSERT_EQ(StoreTemplate(target, record(std::uint8_t(id)), page), 0);

    Hooks saveHooks;
    TemplateFileWriter writer(file("lib.mb"));
    // List order 7, 3, 12 puts records 1, 2 and 3 into the file in that order.
    const SaveResult saved = SaveTemplates(target, {7, 3, 12}, writer, saveHooks);
    EXPECT_EQ(saved.end, SaveResult::End::Finished);
    EXPECT_EQ(saved.saved, 3);
    EXPECT_EQ(saved.bytes, 3u * 512u);
    EXPECT_EQ(saveHooks.steps, stepsOf(3));
    Bytes expected;
    for (std::uint8_t id : {1, 2, 3}) {
        const Bytes r = record(id);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_EQ(fileBytes("lib.mb"), expected);

    // Empties the module so the loaded pages cannot be mistaken for the originals.
    ASSERT_EQ(PSEmpty(target.handle, target.address), 0);
    Hooks loadHooks;
    const LoadResult loaded = load("lib.mb", 10, loadHooks);
    EXPECT_EQ(loaded.end, LoadResult::End::Finished);
    EXPECT_EQ(loaded.loaded, 3);
    // Loading from page 10 fills pages 10, 11 and 12, and nextPage is the first page after them.
    EXPECT_EQ(loaded.nextPage, 13);
    EXPECT_EQ(loadHooks.pages, (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(loadHooks.steps, stepsOf(3));
    for (std::uint8_t id : {1, 2, 3})
        EXPECT_EQ(pageBytes(9 + id), record(id));
}

TEST_F(TemplateTransferTest, LoadStopsAtCapacityCancelAndLibraryErrorKeepingWhatWasStored) {
    {
        std::ofstream out(dir / "five.mb", std::ios::binary);
        for (std::uint8_t id = 1; id <= 5; ++id)
            out.write(reinterpret_cast<const char*>(record(id).data()), 512);
        out.write("half", 4); // a trailing piece
    }
    Hooks atCapacity;
    // From page 18 with capacity 20 only pages 18 and 19 fit, so two records load, nextPage is 20,
    // and progress reports a total of 2, not 5.
    LoadResult r = load("five.mb", 18, atCapacity);
    EXPECT_EQ(r.end, LoadResult::End::CapacityReached);
    EXPECT_EQ(r.loaded, 2);
    EXPECT_EQ(r.nextPage, 20);
    EXPECT_EQ(atCapacity.steps, stepsOf(2)); // what fits below the capacity

    Hooks whole;
    r = load("five.mb", 0, whole);
    EXPECT_EQ(r.end, LoadResult::End::Finished);
    EXPECT_EQ(r.loaded, 5);
    // The file holds 5*512 + 4 bytes; the four-byte tail is reported but never loaded.
    EXPECT_EQ(r.trailingBytes, 4u);
    EXPECT_EQ(whole.steps, stepsOf(5)); // the trailing piece is no record

    Hooks cancelAfterTwo;
    cancelAfterTwo.after = 2;
    // Starting at page 5 with a cancel after two, pages 5 and 6 get records 1 and 2 before the
    // third check cancels.
    r = load("five.mb", 5, cancelAfterTwo);
    EXPECT_EQ(r.end, LoadResult::End::Cancelled);
    EXPECT_EQ(r.loaded, 2);
    EXPECT_EQ(pageBytes(6), record(2));

    // With the fault injected, the load ends at once with the module's code 0x18, no template
    // counted, and nextPage still at the start.
    module->injectFault({module::FaultKind::Code, 0x18, 1, std::uint8_t(0x06)});
    Hooks failing;
    r = load("five.mb", 10, failing);
    EXPECT_EQ(r.end, LoadResult::End::LibraryError);
    EXPECT_EQ(r.result, 0x18);
    EXPECT_EQ(r.loaded, 0);
    EXPECT_EQ(r.nextPage, 10);

    // An empty file finishes with nothing loaded and no progress call at all, not even (0, 0).
    std::ofstream(dir / "empty.mb").close();
    Hooks none;
    r = load("empty.mb", 4, none);
    EXPECT_EQ(r.end, LoadResult::End::Finished);
    EXPECT_EQ(r.loaded, 0);
    EXPECT_EQ(r.nextPage, 4);
    EXPECT_TRUE(none.steps.empty());
}

TEST_F(TemplateTransferTest, SaveStoppedByAnEmptyPageOrACancelKeepsWholeRecordsOnly) {
    ASSERT_EQ(StoreTemplate(target, record(1), 0), 0);
    ASSERT_EQ(StoreTemplate(target, record(2), 1), 0);
    Hooks hooks;
    TemplateFileWriter fresh(file("fresh.mb"));
    // Pages 0 and 1 hold records and page 5 is empty, so reading page 5 fails after two whole
    // records are written.
    SaveResult r = SaveTemplates(target, {0, 1, 5}, fresh, hooks); // page 5 is empty
    EXPECT_EQ(r.end, SaveResult::End::LibraryError);
    EXPECT_NE(r.result, 0);
    EXPECT_EQ(r.saved, 2);
    // The name had no earlier file, so the two records written stay: 2 * 512 = 1024 bytes.
    EXPECT_TRUE(r.fileKept);
    EXPECT_EQ(fileBytes("fresh.mb").size(), 1024u);

    std::ofstream(dir / "old.mb") << "old library";
    Hooks cancelAfterOne;
    cancelAfterOne.after = 1;
    TemplateFileWriter over(file("old.mb"));
    // The cancel stops the save after one template; because old.mb already existed, its old
    // content stays and nothing of the new save is kept.
    r = SaveTemplates(target, {0, 1}, over, cancelAfterOne);
    EXPECT_EQ(r.end, SaveResult::End::Cancelled);
    EXPECT_EQ(r.saved, 1);
    EXPECT_FALSE(r.fileKept);
    const Bytes old = fileBytes("old.mb");
    EXPECT_EQ(std::string(old.begin(), old.end()), "old library");
}

TEST_F(TemplateTransferTest, AFileOfAnotherModulesTemplateLengthIsRefusedByTheModule) {
    // Rebooting replaces the accepting engine with one that checks template content.
    boot(nullptr); // the fingerprint engine: it knows its own templates
    const auto character = [](int finger, std::size_t bytes) {
        fingerprint::ImpressionRequest request;
        request.finger = finger;
        return fingerprint::extract(fingerprint::impression(request), bytes).character;
    };
    // Writes the templates of fingers 1 and 2 at the given length back to back, so other.mb holds
    // 2 * 768 = 1536 bytes, which the 512-byte reader sees as three records.
    const auto write = [&](const char* name, std::size_t bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        for (int finger : {1, 2}) {
            const Bytes t = character(finger, bytes);
            out.write(reinterpret_cast<const char*>(t.data()), std::streamsize(t.size()));
        }
    };
    write("own.mb", 512);
    write("other.mb", 768);
    Hooks own;
    LoadResult r = load("own.mb", 0, own);
    EXPECT_EQ(r.end, LoadResult::End::Finished);
    EXPECT_EQ(r.loaded, 2);

    Hooks other;
    r = load("other.mb", 5, other);
    EXPECT_EQ(r.end, LoadResult::End::LibraryError);
    EXPECT_EQ(r.result, 0x0C); // bad template
    // The first 512 bytes of a longer template may still read as a shorter
    // one; the piece after it never does, so the load stops with the error.
    EXPECT_LT(r.loaded, 2);
}

} // namespace
} // namespace dactyl::filecore
