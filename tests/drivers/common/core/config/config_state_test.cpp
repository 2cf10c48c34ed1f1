// The double buffer's state check: each broken invariant of a hand-made
// domain is reported once, and the loads and clears of the real paths keep
// the state sound while a corrupted state is reported by the next change.
#include "config_fixture.h"

namespace {

struct StateCase {
    const char *what;
    void (*breaks)(core_dom_sdh_object *d, core_config_obj *foreign);
    bool lock_held;
    int broken;
};

const StateCase state_cases[] = {
    {"sound with half 0 current", [](core_dom_sdh_object *, core_config_obj *) {}, true, 0},
    {"sound with nothing current", [](core_dom_sdh_object *d, core_config_obj *) { d->current = nullptr; },
     true, 0},
    {"lock not held", [](core_dom_sdh_object *, core_config_obj *) {}, false, 1},
    {"current half not installed",
     [](core_dom_sdh_object *d, core_config_obj *) { d->half[0].installed = 0; }, true, 1},
    {"current half retired", [](core_dom_sdh_object *d, core_config_obj *) { d->half[0].retired = 1; },
     true, 1},
    {"current is neither half",
     [](core_dom_sdh_object *d, core_config_obj *foreign) { d->current = foreign; }, true, 1},
    {"both halves one object",
     [](core_dom_sdh_object *d, core_config_obj *) {
         d->half[1] = d->half[0];
     },
     true, 1},
    {"half without object installed",
     [](core_dom_sdh_object *d, core_config_obj *) {
         d->half[1].obj = nullptr;
         d->half[1].retired = 0;
         d->half[1].installed = 1;
     },
     true, 1},
    {"object smaller than its header",
     [](core_dom_sdh_object *d, core_config_obj *) { d->half[1].obj->capacity = 4; }, true, 1},
    {"loading neither 0 nor 1", [](core_dom_sdh_object *d, core_config_obj *) { d->loading = 2; }, true,
     1},
};

class StateCheck : public ConfigDriver, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateCheck, broken_invariants_counted_and_asserted)
{
    const StateCase &c = GetParam();
    alignas(8) uint8_t objs[3][64] = {};
    core_config_obj *o[3];
    for (int i = 0; i < 3; i++) {
        o[i] = reinterpret_cast<core_config_obj *>(objs[i]);
        o[i]->capacity = sizeof objs[i];
    }
    core_dom_sdh_object d{};
    ASSERT_EQ(zr_spinlock_init(&d.cfg_lock, 0), 0);
    d.half[0] = {o[0], 0, 0, 1};
    d.half[1] = {o[1], 5, 1, 1};  // the half before, retired
    d.current = o[0];
    c.breaks(&d, o[2]);
    take_log();
    if (c.lock_held)
        zr_spin_lock(&d.cfg_lock);
    EXPECT_EQ(core_config_check_state(&d), c.broken);
    if (c.lock_held)
        zr_spin_unlock(&d.cfg_lock);
    EXPECT_EQ(assertions(take_log()), static_cast<size_t>(c.broken));
    zr_spinlock_clear(&d.cfg_lock);
}

INSTANTIATE_TEST_SUITE_P(state, StateCheck, ::testing::ValuesIn(state_cases),
                         case_name<::testing::TestParamInfo<StateCase>>);

using ConfigState = ConfigDriver;

TEST_F(ConfigState, loads_and_clears_keep_the_state_sound)
{
    std::vector<uint8_t> img = build_image(), cut = img;
    cut.resize(img.size() - 8);
    ASSERT_EQ(load(img), 0);
    ASSERT_EQ(load(img), 0);
    EXPECT_EQ(load(img), -10006);
    advance_sec(2);
    EXPECT_EQ(load(cut), -28);
    ASSERT_EQ(load(img), 0);
    ASSERT_EQ(clear(), 0);
    EXPECT_EQ(clear(), -10017);
    EXPECT_EQ(assertions(take_log()), 0u);
}

TEST_F(ConfigState, corrupted_state_is_reported_by_the_next_change)
{
    std::vector<uint8_t> img = build_image();
    ASSERT_EQ(load(img), 0);
    take_log();
    int h = dom_->current == dom_->half[1].obj ? 1 : 0;
    dom_->half[h].installed = 0;
    EXPECT_EQ(clear(), 0) << "the check reports and the driver carries on";
    EXPECT_GE(assertions(take_log()), 1u);
    EXPECT_EQ(image(), nullptr);
}

}  // namespace
