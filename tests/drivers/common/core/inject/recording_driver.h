// The driver on the test feed with the default image loaded and the
// recording stages in place: what the injection tests start from.
#ifndef INJECT_RECORDING_DRIVER_H
#define INJECT_RECORDING_DRIVER_H

#include "packet_fixture.h"

namespace inject_test {

class RecordingDriver : public PacketDriver {
protected:
    void SetUp() override
    {
        PacketDriver::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(load_default(), 0);
        use_recording_stages();
    }
};

} // namespace inject_test

#endif
