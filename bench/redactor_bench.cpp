// Speed and memory of secret redaction on the largest content the file
// monitor stores (256 KiB): texts dense with secrets of every rule (the
// twelve, and the Windows shapes), a text without any, and hostile texts
// that keep rules almost matching (the principles' readings among them:
// values, here-strings and pipelines without their command, tool names
// among quotes).
// Redacting 256 KiB must take well under a second and hold at most a small
// multiple of the text (the counter peak_per_text_byte).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "allocation_peak.hpp"
#include "bench_text.hpp"
#include "security/redaction/redactor.hpp"

namespace {

using tw::repeat_to;

constexpr std::size_t kSize = 256 << 10;

// One line with something for each of the twelve rules.
constexpr std::string_view kDenseLine =
    "db_password=hunter2 tool --token abc123 https://alice:pa55@example.org "
    "Authorization: Bearer abcdefghijkl bearer abcdefgh12345 mysql -u root -phunter2 "
    "curl -u alice:pa55 sshpass -p hunter2 ghp_abcdefghijklmnopqrstuvwxyz0123 AKIAIOSFODNN7EXAMPLE "
    "xoxb-1234567890-abcdef -----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAu1SU1L7V\n"
    "-----END RSA PRIVATE KEY-----\n";

// One line with something for each of the Windows rules.
constexpr std::string_view kWindowsDenseLine =
    "net user backdoor S3cr3t! /add & net use \\\\fs01\\share S3cret /user:CORP\\bob "
    "New-ADUser bob -AccountPassword (ConvertTo-SecureString \"Pa55\" -AsPlainText -Force) -Password:x "
    "'Pa55' | ConvertTo-SecureString -AsPlainText <add key=\"SmtpPassword\" value=\"x\" /> "
    "<add value=\"y\" key=\"ApiKey\"/> <setting name=\"ApiKey\"><value>abc</value></setting> "
    "connectionString=\"Server=db1;Password=Tr0ub4dor&amp;3;Pwd=x;\" {\"AdminPassword\": \"Adm1n!\"}\n";

// One line with something for each principle beyond the twelve rules.
constexpr std::string_view kPrinciplesDenseLine =
    "requirepass x1 & setx DB_PASSWORD x2 /M & for h in a; do ipmitool -P x3 power status; done & "
    "Start-Process sqlcmd -ArgumentList '-P x4' & 7z a -px5 b.7z & echo x6 | docker login --password-stdin r & "
    "ALTER USER app WITH PASSWORD 'x7'; https://s/b?sv=1&sig=x8 {\"name\": \"API_TOKEN\", \"value\": \"x9\"} "
    "$pass = 'x10'\n";

std::string text_of_kind(int kind) {
    switch (kind) {
        case 0: return repeat_to(kDenseLine, kSize);
        case 1: return repeat_to("2026-03-01 09:15:02 GET /index.html 200 1532 \"Mozilla/5.0\"\n", kSize);
        case 2: return repeat_to("password=", kSize);                          // one assignment swallowing the rest
        case 3: return repeat_to("mysql mariadb -u ", kSize);                   // client names, no -p
        case 4: return repeat_to("-----BEGIN EC PRIVATE KEY-----\n", kSize);  // begin markers, no end
        case 5: return repeat_to("\xc3\xa9 password\xc2\xa0=\xe2\x80\x83x ", kSize);  // non-ASCII blanks
        case 6: return repeat_to(kWindowsDenseLine, kSize);
        case 7: return repeat_to("<add key=\"ApiKey\" ", kSize);          // secret names, never a value
        case 8: return repeat_to("net user a /x:\"y\" ", kSize);             // switches, never a password
        case 9: return repeat_to("ConvertTo-SecureString -AsPlainText", kSize);  // parameters, never a value
        case 10: return repeat_to("Password=&quot;a;", kSize);                 // quoted values never closed
        case 11: return repeat_to(kPrinciplesDenseLine, kSize);
        case 12: return repeat_to("-Value a ", kSize);                         // values with no name, one long line
        case 13: return repeat_to("<<< ", kSize);                              // here-strings, no command
        case 14: return repeat_to("\"value\": 1, ", kSize);                   // values with no sibling name
        case 15: return repeat_to("sqlcmd \"", kSize);                         // tool names among quotes
        default: return repeat_to("echo a | ", kSize);                         // a pipeline without a reader
    }
}

const char* const kKinds[] = {"dense-secrets", "no-secrets",     "one-long-value", "client-names",  "begin-markers",
                              "unicode-blanks", "dense-windows", "secret-names",   "net-switches",  "ps-parameters",
                              "open-entities",  "dense-principles", "value-options", "here-strings", "sibling-values",
                              "tool-names",     "echo-pipes"};

void BM_Redact256KiB(benchmark::State& state) {
    const tw::Redactor redactor = tw::builtin_redaction_rules(true);
    const std::string text = text_of_kind(static_cast<int>(state.range(0)));
    state.SetLabel(kKinds[state.range(0)]);
    // The rules' automata grow their caches on first use, once per
    // redactor and bounded whatever the text; they are not counted.
    benchmark::DoNotOptimize(redactor.redact(text));
    std::size_t peak = 0;
    for (auto _ : state) {
        tw::AllocationPeak measured;
        benchmark::DoNotOptimize(redactor.redact(text));
        peak = std::max(peak, measured.bytes());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["peak_per_text_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}
BENCHMARK(BM_Redact256KiB)->DenseRange(0, 16)->Unit(benchmark::kMillisecond);

}  // namespace
