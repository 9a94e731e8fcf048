// What sealing and opening need of one project's sync engine: this device's id and signing key,
// the organisation's key ring and its device roster. The engine builds and owns it, replaces the
// ring and roster between calls (never during one) and passes it by reference; sealing only reads it.
#pragma once

#include <string>

#include "sync/keyring/org_keys.hpp"
#include "sync/seal/crypto.hpp"

namespace kestrune::sync::seal {

struct CryptoContext {
    std::string device_id;
    SigningKey signing_key;
    keyring::OrgKeyRing key_ring;
    keyring::DeviceRoster roster;
};

}  // namespace kestrune::sync::seal
