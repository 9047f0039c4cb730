// Sealing and opening through the vault beside OpenSSL's AES-256-GCM on the same buffer,
// so the vault's own cost (key lookup, allocation, nonce) shows as the ratio of the two.
#include <benchmark/benchmark.h>

#include "support/FakeSecretStore.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/SecretStore.h"
#include "storage/CryptoVault.h"

using namespace tolvane;

namespace {

// At this size the fixed cost of a call weighs most; at the long recording the cipher's own speed
// does.
constexpr std::int64_t oneKiB = 1024;
// Twenty minutes of 16 kHz mono 16-bit audio, the longest recording recovery keeps.
constexpr std::int64_t twentyMinutesOfAudio = 20 * 60 * 16000 * 2;

// A new fake store for each caller, so the benchmarks neither share one nor touch the desktop's
// keyring.
CryptoVault keychainVault() {
    return CryptoVault::keychainBacked(std::make_shared<testing::FakeSecretStore>(), "bench");
}

// Call after the loop, when iterations() is final. 1000 rounds at 1 KiB report 1,024,000 bytes.
void setThroughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The blob is created and released within the timed loop, so its allocation counts as part of the
// vault's cost; rawSeal reuses one buffer.
void vaultSeal(benchmark::State& state) {
    auto vault = keychainVault();
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        auto blob = vault.seal(plaintext, CryptoVault::KeyPurpose::recoveryAudio);
        benchmark::DoNotOptimize(blob.data());
    }
    setThroughput(state);
}

void vaultOpen(benchmark::State& state) {
    auto vault = keychainVault();
    // Sealed once outside the loop, under the same purpose that open() is given.
    const auto blob = vault.seal(Bytes(static_cast<std::size_t>(state.range(0)), 0x5A),
                                 CryptoVault::KeyPurpose::recoveryAudio);
    for (auto _ : state) {
        auto plaintext = vault.open(blob, CryptoVault::KeyPurpose::recoveryAudio);
        benchmark::DoNotOptimize(plaintext.data());
    }
    setThroughput(state);
}

// The floor: one context, one output buffer, the cipher fetched once, nothing allocated per call.
struct RawGcm {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    unsigned char key[32]{};
    // `nonce` and `tag` are left behind by seal() for open() to use, so only the most recently
    // sealed buffer can be opened.
    unsigned char nonce[12]{};
    unsigned char tag[16]{};
    RawGcm() { RAND_bytes(key, sizeof key); }
    ~RawGcm() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
    // `out` must hold at least in.size() bytes; GCM ciphertext is as long as its plaintext. The
    // nonce is drawn anew each time because GCM must not repeat one under the same key.
    bool seal(const Bytes& in, Bytes& out) {
        int n = 0;
        return RAND_bytes(nonce, sizeof nonce) == 1 &&
               EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nonce) == 1 &&
               EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
               EVP_EncryptFinal_ex(ctx, out.data() + n, &n) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag) == 1;
    }
    // The expected tag has to be set before the final call, which is where it is checked and a
    // mismatch makes the result false.
    bool open(const Bytes& in, Bytes& out) {
        int n = 0;
        return EVP_DecryptInit_ex(ctx, cipher, nullptr, key, nonce) == 1 &&
               EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, sizeof tag, tag) == 1 &&
               EVP_DecryptFinal_ex(ctx, out.data() + n, &n) == 1;
    }
};

void rawSeal(benchmark::State& state) {
    RawGcm gcm;
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    Bytes out(plaintext.size());
    for (auto _ : state) {
        if (!gcm.seal(plaintext, out))
            state.SkipWithError("OpenSSL failed");
        benchmark::DoNotOptimize(out.data());
    }
    setThroughput(state);
}

void rawOpen(benchmark::State& state) {
    RawGcm gcm;
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5A);
    Bytes sealed(plaintext.size()), out(plaintext.size());
    // Leaves the nonce and tag in `gcm`, which open() then reads on each round.
    gcm.seal(plaintext, sealed);
    for (auto _ : state) {
        if (!gcm.open(sealed, out))
            state.SkipWithError("OpenSSL failed");
        benchmark::DoNotOptimize(out.data());
    }
    setThroughput(state);
}

} // namespace

BENCHMARK(vaultSeal)->Arg(oneKiB)->Arg(twentyMinutesOfAudio)->Unit(benchmark::kMicrosecond);
BENCHMARK(rawSeal)->Arg(oneKiB)->Arg(twentyMinutesOfAudio)->Unit(benchmark::kMicrosecond);
BENCHMARK(vaultOpen)->Arg(oneKiB)->Arg(twentyMinutesOfAudio)->Unit(benchmark::kMicrosecond);
BENCHMARK(rawOpen)->Arg(oneKiB)->Arg(twentyMinutesOfAudio)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
