#include "qxapo/shared/meter_data.h"

#include "qxapo/com/contract.h"
#include "qxapo/shared/parameter_store.h"

namespace qxapo::shared {

QX_RT_CODE void WriteMeterData(const WCHAR* endpointId, IPropertyStore* deviceStore,
                               const SlotHold& slot, CRITICAL_SECTION* engineLock) {
    MeterRecord record{};
    bool read = false;
    if (engineLock)
        EnterCriticalSection(engineLock);
    if (deviceStore) {
        SlotUse use(slot);
        if (use) {
            use.engine()->ReadMeters(&record);
            read = true;
        }
    }
    if (engineLock)
        LeaveCriticalSection(engineLock);
    if (!read || !endpointId)
        return;

    qx::reg_key key;
    if (!OpenDeviceKey(endpointId, KEY_SET_VALUE, key.put()))
        return;
    RegSetValueExW(key.get(), com::kMeterDataValue, 0, REG_BINARY, record.bytes,
                   sizeof(record.bytes));
}

} // namespace qxapo::shared
