// Packet-path readers take the current image without a lock while another
// thread loads and clears: a reader must only ever see a whole, converted
// image or none.
#include "config_fixture.h"

#include <atomic>
#include <thread>

namespace {

using ConfigStress = ConfigDriver;

// What a reader checks of the image it took: converted (pointers set), of
// one generation (header word 4 and filter-set word 0 written together
// before the image was published).
bool image_whole(const uint8_t *img)
{
    const uint8_t *fset = static_cast<const uint8_t *>(qvx_get_ptr(img, QVX_HDR_FSET));
    if (qvx_get_u32(img, QVX_HDR_REVISION) != QVX_IMG_REVISION || fset == nullptr)
        return false;
    if (qvx_get_u32(fset, QVX_FS_GEN) != qvx_get_u32(img, QVX_HDR_LOADGEN))
        return false;
    const uint8_t *pe = static_cast<const uint8_t *>(qvx_get_ptr(img, QVX_HDR_PKTENG));
    return pe != nullptr && qvx_get_u32(pe, QVX_PE_COUNT(QVX_PE_IFSTATE)) == 2;
}

// One reader: its sequence is odd while it holds an image.
struct Reader {
    std::atomic<uint64_t> seq{0};
    std::thread t;
};

// The grace contract: a packet holds an image for far less than the grace.
// Before the virtual clock may pass the grace, every reader that might hold
// a retired image has let go of it (its sequence moved on or is even).
void wait_readers_quiet(std::vector<Reader> &readers)
{
    for (Reader &r : readers) {
        uint64_t s = r.seq.load();
        if (s % 2 == 0)
            continue;
        while (r.seq.load() == s)
            std::this_thread::yield();
    }
}

TEST_F(ConfigStress, readers_see_whole_images_while_loading_and_clearing)
{
    std::vector<uint8_t> img = build_image();
    std::atomic<bool> stop{false};
    std::atomic<long> seen{0}, torn{0};
    std::vector<Reader> readers(4);

    for (Reader &r : readers)
        r.t = std::thread([&] {
            while (!stop.load()) {
                r.seq++;
                const uint8_t *cur = static_cast<const uint8_t *>(qva_get_filter_config(dom_));
                if (cur != nullptr) {
                    if (!image_whole(cur))
                        torn++;
                    seen++;
                }
                r.seq++;
            }
        });
    int loads = 0;
    for (int i = 0; i < 300; i++) {
        int rc = load(img);
        EXPECT_TRUE(rc == 0 || rc == -10006) << rc;
        loads += rc == 0;
        if (i % 7 == 3) {
            EXPECT_EQ(clear(), 0);
        }
        wait_readers_quiet(readers);
        advance_sec(2);
    }
    stop = true;
    for (Reader &r : readers)
        r.t.join();
    EXPECT_GT(loads, 250);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
