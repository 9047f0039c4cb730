#pragma once

#include <string>
#include <vector>

struct ps_decoder_s;
struct cmd_ln_s;

namespace tolvane {

// The user's words made likelier in PocketSphinx's language model. PocketSphinx takes no hint
// phrases, but its language model is a set that can mix in a model of our own: the hint words
// that the pronunciation dictionary and the stock model both know get a small one-gram model,
// interpolated so that each scores like a common word. Words it cannot pronounce are left to
// the dictionary's replacement pass.
class PocketSphinxHints {
public:
    PocketSphinxHints(ps_decoder_s* decoder, cmd_ln_s* config);
    ~PocketSphinxHints();
    PocketSphinxHints(const PocketSphinxHints&) = delete;
    PocketSphinxHints& operator=(const PocketSphinxHints&) = delete;

    // Raises these hints' words for the utterances that follow, in place of the last ones.
    // Only between utterances. A failure is logged and leaves the stock model in use.
    void raise(const std::vector<std::string>& hints);
    const std::vector<std::string>& raisedWords() const { return raised_; }

private:
    std::vector<std::string> hearableWords(const std::vector<std::string>& hints) const;
    void drop();

    ps_decoder_s* decoder_;
    cmd_ln_s* config_;
    std::string stockModel_;
    std::vector<std::string> raised_;
};

} // namespace tolvane
