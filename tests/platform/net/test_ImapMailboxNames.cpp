// Mailbox names as an IMAP server lists them: modified UTF-7 back to
// UTF-8, and the name taken out of each form a LIST answer may have.

#include "Imap4Client.h"

#include <gtest/gtest.h>

TEST(ImapMailboxNames, ModifiedUtf7DecodesAndRoundTrips)
{
    struct TCase {
        const char* Wire;
        const char* Utf8;
    };
    // In "&AMQ-" the base64 letters AMQ give the bits of 0x00C4, which is C3 84 in UTF-8. "&-"
    // stands for a plain ampersand.
    const TCase cases[] = {
        {"INBOX", "INBOX"},
        {"&AMQ-rchiv", "\xC3\x84rchiv"},
        {"Tom &- Jerry", "Tom & Jerry"},
        {"&ZeVnLIqe-", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        {"&2D3eAA-", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {"&AAE-x", "\x01x"},
        // Malformed runs stay as they stand.
        {"a&b*c-d", "a&b*c-d"},
        {"open&AMQ", "open&AMQ"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(net::ImapMailboxNameToUtf8(c.Wire), c.Utf8) << c.Wire;
        // The two malformed names are left out of the way back: their bare ampersand would be
        // encoded as "&-", so "open&AMQ" would not return as it was.
        if (std::string(c.Wire).find('*') == std::string::npos && std::string(c.Wire) != "open&AMQ") {
            EXPECT_EQ(net::ImapMailboxName(c.Utf8), c.Wire) << c.Wire;
        }
    }
}

TEST(ImapMailboxNames, ListAnswersOfEveryForm)
{
    struct TCase {
        net::TImapResponse Response;
        bool Ok;
        const char* Name;
    };
    // In the text, {#0} points to the first entry of the list of literals beside it, which is how
    // a name with a line break gets through; {#3} with a single literal points past the end and is
    // refused. The command word matches in any case, but LSUB does not pass. The name comes back
    // still encoded, as "&AMQ-rchiv" shows.
    const TCase cases[] = {
        {{"*", "LIST (\\HasNoChildren) \"/\" INBOX", {}}, true, "INBOX"},
        {{"*", "LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"", {}}, true, "Sent Items"},
        {{"*", "LIST () NIL \"say \\\"hi\\\" \\\\ there\"", {}}, true, "say \"hi\" \\ there"},
        {{"*", "LIST (\\Noselect) \".\" {#0}", {"Odd\r\nName"}}, true, "Odd\r\nName"},
        {{"*", "list () \"/\" &AMQ-rchiv", {}}, true, "&AMQ-rchiv"},
        {{"*", "LSUB () \"/\" INBOX", {}}, false, ""},
        {{"*", "LIST (\\HasNoChildren \"/\" INBOX", {}}, false, ""},
        {{"*", "LIST () \"/\" \"unterminated", {}}, false, ""},
        {{"*", "LIST () \"/\" {#3}", {"x"}}, false, ""},
        {{"*", "LIST () \"/\" INBOX trailing", {}}, false, ""},
    };
    for (const TCase& c : cases) {
        std::string name;
        EXPECT_EQ(net::ParseImapListLine(c.Response, name), c.Ok) << c.Response.Text;
        // After a refusal the content of name is left unchecked.
        if (c.Ok) {
            EXPECT_EQ(name, c.Name) << c.Response.Text;
        }
    }
}
