/*
 * Camera::guarded's body, in a header because it is a template.
 */
#pragma once
#include "common/errors.h"

namespace kx {

template <typename Operation>
bool Camera::guarded(Operation&& operation) {
    try {
        operation();
        return true;
    } catch (const PortTimeout& failure) {
        report_failure(failure, true);
    } catch (const PortNotChosen& failure) {
        // Only this failure leaves `linked` as it was; the other two clear it.
        report_failure(failure, false);
    } catch (const PortUnavailable& failure) {
        report_failure(failure, true);
    }
    return false;
}

}  // namespace kx
