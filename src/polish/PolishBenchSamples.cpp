// The bench's built-in dictations. Each is one line as a speech engine delivers it, with the
// fillers a good polish removes and the words whose loss would change what was meant. The names
// in them are made up; a sample that names a person keeps that name among its must-keep words.
#include "polish/PolishBench.h"

namespace tolvane::PolishBench {

// Holds the fixed set of dictations and hands callers a read-only reference to it. Each entry
// gives, in this order, a short name, the dictation, the fillers and the must-keep words; both
// word lists are plain brace lists of strings, so only their position tells them apart. The first
// call builds the table and later calls return the same one, so no call has to come before another
// and the entries keep the order written here. The lists belong to their own dictation:
// "basically" is a filler in long-argued-position, yet buried-lede-status-update uses it without
// listing it.
const std::vector<Sample>& samples() {
    static const std::vector<Sample> table{
        Sample{"double-false-start",
               "So the thing I wanted to — I wanted to ask about the timeline, because I was going to "
               "say, we probably cannot ship the integration before the end of the month, and I think "
               "that changes what we promise the customer.",
               {"I was going to say", "the thing I wanted to"},
               {"cannot", "think"}},
        Sample{"buried-lede-status-update",
               "So, um, I wanted to give you a quick update on where we landed with the vendor thing. "
               "We had the call on Tuesday, and they walked us through the pricing, and honestly a lot "
               "of it was fine, but the part that matters is that the annual commitment went up by "
               "about eighteen percent, which is, I mean, that is a lot more than we budgeted. "
               "Everything else, the support tiers and the onboarding stuff, that all stayed basically "
               "the same as last year.",
               {"um", "I mean", "honestly"},
               {"percent", "Tuesday"}},
        Sample{"rambling-request",
               "Hey, so, I know you are heads down right now, but when you get a chance, could you take "
               "a look at the deck? Not the whole thing, actually, just the first five slides, because "
               "that is the part I am least sure about. I think the story is there but it takes too "
               "long to get going, and I am not totally sure the opening slide is doing any work at all.",
               {"actually"},
               {"five slides", "not"}},
        Sample{"argued-paragraph",
               "The reason I keep pushing back on adding another tier is that every tier is a decision "
               "someone has to make, and, uh, we already know from watching people use it that they do "
               "not want to make decisions, they want to talk and have it work. So if we add a fourth "
               "option we are not giving them more power, we are giving them more homework, and I think "
               "that actually makes the product worse even though on paper it looks like more value.",
               {"uh"},
               {"not", "fourth"}},
        Sample{"long-project-update",
               "Okay so, um, I want to walk through where the migration actually stands, because I "
               "think the status doc is out of date and I do not want anyone working off it. The first "
               "thing is the data backfill, which we finished on Thursday, and that went better than I "
               "expected, we moved about four hundred thousand records and only about twelve failed, "
               "and all twelve were the same problem, they had a null account reference from before we "
               "added the constraint. Second thing, and this is the part I am actually worried about, "
               "the read path is still pointed at the old tables for anything that comes through the "
               "reporting API, so if somebody runs a report right now they are going to see stale "
               "numbers, and honestly that is the kind of thing that erodes trust really fast. I was "
               "going to say, we should probably just turn the reporting endpoints off until the "
               "cutover, but I know finance is using them daily, so instead I think we flip them one at "
               "a time starting with the least critical one. Last thing, the rollback plan, we do have "
               "one but it has not been tested since we changed the schema, and I do not want to find "
               "out it is broken during an incident, so I would like to schedule a dry run before we do "
               "anything else.",
               {"um", "I was going to say", "honestly"},
               {"Thursday", "four hundred thousand", "twelve", "not", "rollback", "finance"}},
        Sample{"long-argued-position",
               "So I have been thinking about the pricing question a lot and I want to lay out why I "
               "keep landing in the same place. The argument for going cheaper is basically that we get "
               "more people in the door, and more people in the door means more word of mouth, and I "
               "understand that, I am not dismissing it. But the thing is, uh, every customer we have "
               "talked to who churned did not churn over price, they churned because the thing did not "
               "do what they needed on day one, and a lower price does not fix that, it just means we "
               "have less money to fix it with. And the second problem is that cheap changes who shows "
               "up. When you are cheap you get people who are shopping on price, and people who shop on "
               "price are the least patient customers you will ever have, they will leave the moment "
               "somebody undercuts you, and they will also file the most support tickets, which is, I "
               "mean, that is the worst combination possible. So my position is that we hold the price "
               "and we spend the next quarter making the first ten minutes of the product unmistakably "
               "good, because I think that is the thing that actually decides whether somebody stays.",
               {"uh", "I mean", "basically"},
               {"not", "ten minutes", "quarter", "churned"}},
        Sample{"unbroken-ramble",
               "Okay so I just got off the phone with Marcus and there is kind of a lot here so bear "
               "with me, um, the main thing is they are not going to renew in September unless the "
               "reporting gets fixed, and specifically he means the export, not the dashboard, the "
               "dashboard he actually likes, it is the CSV that comes out wrong when you filter by date "
               "range, and you know I told him we would have that in front of him by the fifteenth "
               "which I think we can do but somebody needs to actually own it, and then separately, and "
               "this is the part I did not expect, he asked whether we could do the same thing for "
               "their Denver team which would be another eleven seats, so that is not nothing, but he "
               "was clear that is conditional on the first thing landing, like he is not going to "
               "expand on a tool that is annoying his current people, which, fair, and then the third "
               "thing, and I almost forgot this, their finance person wants to move to annual billing "
               "instead of monthly which apparently saves them some internal approval headache, and I "
               "said I would check whether that changes anything on our side, I do not think it does "
               "but I did not want to promise, and then anyway the last thing is he mentioned offhand "
               "that somebody from Brightline has been calling them, which he was not supposed to tell "
               "me probably, so let us not do anything weird with that, just, you know, be aware of it.",
               {"um", "you know", "bear with me"},
               {"not", "export", "fifteenth", "eleven", "conditional", "Brightline"}},
        Sample{"technical-identifiers",
               "Okay so, um, the thing that is failing is the auth middleware, specifically "
               "validate_session in src/lib/auth.ts, and it only breaks on version two point four point "
               "one, not on two point three. I was going to say it is a token issue but it is not, the "
               "token is fine — the check uses less than when it should use less than or equal, so a "
               "token that expires exactly on the boundary gets rejected. Can you point the staging "
               "environment at api dot internal dot corvid dot io and see whether the failure "
               "reproduces?",
               {"um", "I was going to say"},
               {"validate_session", "auth.ts", "not", "boundary"}},
        Sample{"midstream-correction",
               "So the invoice goes out on the fifteenth — no, sorry, the eighteenth, the fifteenth is "
               "when the retainer renews. It is twenty four hundred dollars, and that is up from "
               "eighteen hundred last quarter because we added the second site. And I mean, do not send "
               "it until Priya has looked at it, because last time we billed before she saw it and that "
               "was, uh, that was not a fun conversation.",
               {"I mean", "uh", "no, sorry"},
               {"eighteenth", "fifteenth", "retainer", "not", "Priya"}},
        Sample{"conditional-chain",
               "Right, so, we only migrate the accounts if the backfill finishes clean, and even then "
               "not the enterprise ones until legal signs off. If it does not finish clean we hold "
               "everything, we do not do a partial, because a partial is how you end up with two "
               "sources of truth. And unless finance tells us otherwise, the cutover cannot happen "
               "during month end.",
               {"Right, so"},
               {"only", "unless", "not", "cannot", "legal"}},
        Sample{"quoted-attribution",
               "So I talked to Daniel and he said, and I am quoting him here, \"we are not renewing "
               "unless the reporting gets fixed.\" Which, I mean, that is about as clear as it gets. "
               "Renata pushed back a little and said she thought the reporting was fine, but Daniel is "
               "the one who signs, so, uh, his view is the one that matters here.",
               {"I mean", "uh"},
               {"Daniel", "Renata", "not renewing", "signs"}},
        Sample{"enumerated-request",
               "Okay, three things I need from you before Friday. First, the updated headshots, just "
               "the ones from the second setup, not the first. Second, the copy for the services page — "
               "and I think we agreed it was going to be shorter than what is there now. Third, and "
               "this is the one I actually care about, the list of which photos we are licensed to use, "
               "because I do not want to find out after launch that we were not.",
               {"Okay"},
               {"three things", "Friday", "headshots", "not", "think", "licensed"}},
        Sample{"hedged-recommendation",
               "So my read, and I could be wrong about this, is that we probably should not take the "
               "Brickopolis retainer at the number they floated. I think it is under what the work "
               "costs us, and, um, I am not totally sure they understand the scope yet. It might be "
               "worth one more conversation before we say no, but I would not go lower.",
               {"um"},
               {"probably", "think", "not", "might", "Brickopolis"}},
    };
    // The reference points into the static table, so nothing is copied, and it stays good until
    // static objects are destroyed at program exit. Returning by reference is sound only while the
    // table is static; a plain local would be gone once the function returned. A new entry must
    // have its listed phrases checked against its own text, since nothing here does that.
    // Must-keep words can include what looks like a withdrawn slip: midstream-correction moves the
    // invoice from the fifteenth to the eighteenth, but lists both, because the fifteenth is still
    // the day the retainer renews.
    return table;
}

} // namespace tolvane::PolishBench
