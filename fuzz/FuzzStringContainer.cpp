// The record container driven by a sequence of operations and checked
// against a plain model: a list of (key, value) in first-set order.
#include "platform/MemoryStream.h"
#include "records/StringContainer.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace krevan;

namespace {

using Model = std::vector<std::pair<int32_t, std::string>>;

class Input {
public:
    Input(const uint8_t* d, size_t n) : FData(d), FSize(n) {}
    bool Empty() const { return FAt >= FSize; }
    uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
    std::string Bytes(size_t n) {
        n = std::min(n, FSize - FAt);
        std::string s(reinterpret_cast<const char*>(FData + FAt), n);
        FAt += n;
        return s;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FAt = 0;
};

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void CheckSlack(const TStringContainer& c) {
    Check(c.Size() <= c.Capacity());
    Check(c.Capacity() - c.Size() < 16);
    for (int32_t i = c.Size(); i < c.Capacity(); ++i)
        Check(c.Data()[i] == 0xFF);
}

void CheckAgainst(const TStringContainer& c, const Model& m) {
    for (int32_t key = -1; key < 12; ++key) {
        const auto it = std::find_if(m.begin(), m.end(), [&](const auto& kv) { return kv.first == key; });
        Check(c.GetValue(key) == (it == m.end() ? std::string() : it->second));
    }
    // Keys stand in the order they were first set.
    int32_t last = -1;
    for (const auto& [key, value] : m) {
        const int32_t at = c.FindEntry(key);
        Check(at > last);
        last = at;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    Input in(Data, Size);
    TStringContainer c, other;
    std::optional<Model> model = Model{}; // none once loaded bytes are unknown
    while (!in.Empty()) {
        const uint8_t op = in.Byte() % 6;
        const int32_t key = static_cast<int32_t>(in.Byte() % 13) - 1;
        switch (op) {
        case 0:
        case 1: { // SetValue
            const std::string text = in.Bytes(in.Byte() % 40);
            // Only a SetValue that changes something trims and refills the
            // slack; an absent key set to empty text leaves a loaded block as is.
            const bool trims = key >= 0 && !(c.FindEntry(key) < 0 && text.empty());
            c.SetValue(key, text);
            if (key >= 0 && model) {
                auto it = std::find_if(model->begin(), model->end(), [&](const auto& kv) { return kv.first == key; });
                if (it == model->end()) {
                    if (!text.empty())
                        model->emplace_back(key, text);
                } else if (text.empty() && !it->second.empty()) {
                    model->erase(it);
                } else {
                    it->second = text;
                }
            }
            if (trims)
                CheckSlack(c);
            break;
        }
        case 2: { // LoadFromStream of arbitrary bytes
            TMemoryStream s(std::vector<uint8_t>(Data + Size - std::min<size_t>(Size, in.Byte()), Data + Size));
            const int32_t before = c.Size();
            try {
                c.LoadFromStream(s);
            } catch (const EStreamError&) {
                Check(c.Size() == before); // a failed load changes nothing
            }
            if (c.Size() != before || c.Size() > 0)
                model.reset();
            Check(c.Size() <= c.Capacity());
            break;
        }
        case 3: { // Save, then load the saved form into another container
            TMemoryStream s;
            c.SaveToStream(s);
            s.SetPosition(0);
            other.Clear();
            other.LoadFromStream(s);
            Check(other.Size() == c.Size());
            Check(std::equal(c.Data(), c.Data() + c.Size(), other.Data()));
            break;
        }
        case 4: // Assign
            other.Assign(&c);
            Check(other.Size() == c.Size() && other.Capacity() == c.Capacity());
            if (model)
                CheckAgainst(other, *model);
            break;
        case 5:
            c.Clear();
            model = Model{};
            break;
        }
        if (model)
            CheckAgainst(c, *model);
    }
    return 0;
}
