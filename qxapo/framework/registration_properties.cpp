#include "qxapo/framework/registration_properties.h"

#include "qxapo/com/contract.h"

namespace qxapo {

// Both records are compile-time constants: read-only data of their own section, complete
// before any export can be called.
QX_RT_DATA extern const APO_REG_PROPERTIES kRegistrationProperties[2] = {
    {
        CLSID_QXAPOGFX,
        static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_SAMPLESPERFRAME_MUST_MATCH |
                              APO_FLAG_FRAMESPERSECOND_MUST_MATCH |
                              APO_FLAG_BITSPERSAMPLE_MUST_MATCH),
        QXW("CQXAPOGFX"),
        QXW("Copyright (C) Velmora"),
        1,          // u32MajorVersion
        0,          // u32MinorVersion
        1,          // u32MinInputConnections
        1,          // u32MaxInputConnections
        1,          // u32MinOutputConnections
        1,          // u32MaxOutputConnections
        0xFFFFFFFF, // u32MaxInstances
        1,          // u32NumAPOInterfaces
        {IID_IQXAPOGFX},
    },
    {
        CLSID_QXAPOLFX,
        // Input and output may differ in channel count: the LFX mixes channels.
        static_cast<APO_FLAG>(APO_FLAG_INPLACE | APO_FLAG_FRAMESPERSECOND_MUST_MATCH |
                              APO_FLAG_BITSPERSAMPLE_MUST_MATCH),
        QXW("CQXAPOLFX"),
        QXW("Copyright (C) Velmora"),
        1,
        0,
        1,
        1,
        1,
        1,
        0xFFFFFFFF,
        1,
        {IID_IQXAPOLFX},
    },
};

} // namespace qxapo
