#pragma once
// For the Windows test programs that play a process nobody may open.

#include <windows.h>

#include <aclapi.h>

namespace orvane::prova {

// An empty DACL, protected from inheritance: no access for anybody, the
// object's own account included.
inline bool chiudi_a_tutti(HANDLE oggetto) {
    ACL vuota{};
    if (!InitializeAcl(&vuota, sizeof vuota, ACL_REVISION))
        return false;
    return SetSecurityInfo(oggetto, SE_KERNEL_OBJECT,
                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, &vuota, nullptr) == ERROR_SUCCESS;
}

} // namespace orvane::prova
