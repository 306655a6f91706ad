// The module's registrar: each rule as a script and the registry it leaves, in both modes.
#include <gtest/gtest.h>

#include "qxapo/module/script_registrar.h"
#include "qxplat/checks.h"
#include "registry_snapshot.h"

namespace qxtest {
namespace {

using qxapo::module::ApplyScript;
using qxapo::module::kScriptSyntaxError;
using qxapo::module::ReplacementTable;
using qxapo::module::ScriptMode;

// Scripts look these names up without regard to case: %MODULE% finds "Module" and %appid% finds
// "APPID". The quote in the path is doubled because the text is put in before the quoted string is
// read, so it''s reaches the registry as it's.
const ReplacementTable kTable = {{u"APPID", u"{0A21D954-674A-4C09-806E-DB4FBE8F199C}"},
                                 {u"Module", u"/opt/it''s/QXAPODll.dll"},
                                 {u"Module_Raw", u"/opt/it''s/QXAPODll.dll"}};

// Everything a case touches lives under HKCR\QxTest.
const std::u16string kRoot = u"QxTest";

// One row of the table: the state to set up, the script to run on it and the whole state expected
// afterwards. The rows share kRoot, and Rules clears it around each of them, so a row depends only
// on its own before text.
struct Case {
    const char* name;
    const char16_t*
        before; // keys and values set up first: "key|name|text" lines (name "@" default)
    const char16_t* script;
    ScriptMode mode;
    HRESULT result;
    // Must match Snapshot's sorted order, not the script's: key lines come before val lines, and a
    // key's own values before those of its subkeys. An empty text means that QxTest itself does
    // not exist.
    const char* after; // the snapshot of HKCR\QxTest, lines joined
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Turns the before text of a case into keys and values. A line without a bar creates a bare key
// through PutKey; a line with two bars sets a string value through PutText, which creates the key
// on the way. For "QxTest\A|x|old" the bars are at 8 and 10, which gives the key "QxTest\A", the
// name "x" and the text "old".
void Prepare(const char16_t* before) {
    std::u16string lines = before;
    std::size_t at = 0;
    while (at < lines.size()) {
        std::size_t end = lines.find(u'\n', at);
        // The last line has no newline, so it ends where the text ends.
        if (end == std::u16string::npos)
            end = lines.size();
        const std::u16string line = lines.substr(at, end - at);
        // Moves on before the tests below, so that their continue statements can't loop on the
        // same line.
        at = end + 1;
        if (line.empty())
            continue;
        const std::size_t a = line.find(u'|');
        if (a == std::u16string::npos) {
            ASSERT_EQ(PutKey(HKEY_CLASSES_ROOT, line), ERROR_SUCCESS);
            continue;
        }
        const std::size_t b = line.find(u'|', a + 1);
        const std::u16string name = line.substr(a + 1, b - a - 1);
        // A null name addresses the key's default value, which the before text writes as "@". The
        // text after the second bar is taken whole, so it may contain further bars.
        ASSERT_EQ(PutText(HKEY_CLASSES_ROOT, line.substr(0, a),
                          name == u"@" ? nullptr : name.c_str(), line.substr(b + 1)),
                  ERROR_SUCCESS);
    }
}

// Deletes QxTest both before and after a case. The first deletion clears what an aborted run may
// have left, the second keeps the tree from later tests. The results are ignored because the key
// is often absent.
class Rules : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kRoot.c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kRoot.c_str()); }
};

TEST_P(Rules, LeaveTheRegistryAsExpected) {
    const Case& c = GetParam();
    Prepare(c.before);
    // The result is checked without stopping the test, so a wrong code still shows the registry it
    // left.
    EXPECT_EQ(ApplyScript(c.script, kTable, c.mode), c.result);
    // Compares the whole subtree, so an extra key or value fails a case just as a missing one
    // does.
    EXPECT_EQ(Joined(Snapshot(HKEY_CLASSES_ROOT, kRoot)), c.after);
}

// The byte counts include the terminating null: "top" is (3 + 1) * 2 = 8. In the Unregister rows a
// named key goes together with values the script does not name, as w does in QxTest\A, but stays
// with its values while it holds a subkey the script does not name. NoRemove keeps a key, and
// ForceRemove acts as a plain removal there. The kScriptSyntaxError rows expect an empty tree even
// when an earlier block is valid, so the whole text must be parsed before anything is written.
const Case kCases[] = {
    {"KeysValuesAndDefaults", u"",
     u"HKCR\r\n{\r\n  QxTest = s 'top'\r\n  {\r\n    Sub\r\n    {\r\n      val Name = s "
     u"'text'\r\n    }\r\n  }\r\n}\r\n",
     ScriptMode::Register, S_OK,
     "key QxTest\nkey QxTest\\Sub\nval QxTest | @ = sz:top (8 bytes)\n"
     "val QxTest\\Sub | Name = sz:text (10 bytes)\n"},
    {"TokensSplitOnTabsAndNewlinesOnly", u"",
     u"HKCR {\tQxTest\n{ '{A2414C63-45E9-48db-9C94-EB7D28494D08}' = s 'a b' } }",
     ScriptMode::Register, S_OK,
     "key QxTest\nkey QxTest\\{A2414C63-45E9-48db-9C94-EB7D28494D08}\n"
     "val QxTest\\{A2414C63-45E9-48db-9C94-EB7D28494D08} | @ = sz:a b (8 bytes)\n"},
    {"UnquotedBracedNameIsAKey", u"",
     u"HKCR { QxTest { {FD2EF96F-8896-4b9b-8924-CD915D3F052B} = s 'x' } }", ScriptMode::Register,
     S_OK,
     "key QxTest\nkey QxTest\\{FD2EF96F-8896-4b9b-8924-CD915D3F052B}\n"
     "val QxTest\\{FD2EF96F-8896-4b9b-8924-CD915D3F052B} | @ = sz:x (4 bytes)\n"},
    {"DoubledQuotesAndReplacements", u"",
     u"HKCR { QxTest { 'it''s' = s '%MODULE%' val id = s '%appid%' val pct = s '100%%' } }",
     ScriptMode::Register, S_OK,
     "key QxTest\nkey QxTest\\it's\nval QxTest | id = sz:{0A21D954-674A-4C09-806E-DB4FBE8F199C} "
     "(78 bytes)\nval QxTest | pct = sz:100% (10 bytes)\n"
     "val QxTest\\it's | @ = sz:/opt/it's/QXAPODll.dll (46 bytes)\n"},
    {"KeywordsQuotedAreNames", u"", u"HKCR { QxTest { 'NoRemove' 'val' } }", ScriptMode::Register,
     S_OK, "key QxTest\nkey QxTest\\NoRemove\nkey QxTest\\val\n"},
    {"RegisterOverwritesAndKeepsOthers", u"QxTest|@|old\nQxTest|other|kept\nQxTest\\Extra",
     u"HKCR { QxTest = s 'new' }", ScriptMode::Register, S_OK,
     "key QxTest\nkey QxTest\\Extra\nval QxTest | @ = sz:new (8 bytes)\n"
     "val QxTest | other = sz:kept (10 bytes)\n"},
    {"ForceRemoveRebuildsTheKey", u"QxTest\\A|x|old\nQxTest\\A\\Deep\\Deeper",
     u"HKCR { QxTest { ForceRemove A = s 'fresh' } }", ScriptMode::Register, S_OK,
     "key QxTest\nkey QxTest\\A\nval QxTest\\A | @ = sz:fresh (12 bytes)\n"},
    {"UnregisterDeletesNamedKeysAndValues", u"QxTest\\A|@|a\nQxTest\\A|v|x\nQxTest\\A|w|y",
     u"HKCR { NoRemove QxTest { A { val v = s 'x' } } }", ScriptMode::Unregister, S_OK,
     "key QxTest\n"},
    {"UnregisterKeepsKeysWithOtherSubkeys", u"QxTest\\A|@|a\nQxTest\\A\\Theirs|v|x",
     u"HKCR { NoRemove QxTest { A { Mine } } }", ScriptMode::Unregister, S_OK,
     "key QxTest\nkey QxTest\\A\nkey QxTest\\A\\Theirs\nval QxTest\\A | @ = sz:a (4 bytes)\n"
     "val QxTest\\A\\Theirs | v = sz:x (4 bytes)\n"},
    {"UnregisterSkipsWhatIsMissing", u"QxTest|keep|x",
     u"HKCR { NoRemove QxTest { Gone { Deeper { val v = s 'x' } } val absent = s 'y' } }",
     ScriptMode::Unregister, S_OK, "key QxTest\nval QxTest | keep = sz:x (4 bytes)\n"},
    {"UnregisterForceRemoveIsPlainRemove", u"QxTest\\A\\Theirs",
     u"HKCR { NoRemove QxTest { ForceRemove A } }", ScriptMode::Unregister, S_OK,
     "key QxTest\nkey QxTest\\A\nkey QxTest\\A\\Theirs\n"},
    {"UnregisterRemovesTheRootsChildrenNotNoRemove", u"QxTest\\A", u"HKCR { QxTest { A } }",
     ScriptMode::Unregister, S_OK, ""},
    // Text the rules reject changes nothing.
    {"MissingReplacement", u"", u"HKCR { QxTest = s '%NOPE%' }", ScriptMode::Register,
     kScriptSyntaxError, ""},
    {"UnclosedPercent", u"", u"HKCR { QxTest = s '%MODULE' }", ScriptMode::Register,
     kScriptSyntaxError, ""},
    {"UnclosedQuote", u"", u"HKCR { QxTest = s 'open }", ScriptMode::Register, kScriptSyntaxError,
     ""},
    {"BackslashInKeyName", u"", u"HKCR { 'QxTest\\Sub' }", ScriptMode::Register, kScriptSyntaxError,
     ""},
    {"UnknownRoot", u"", u"HKXX { QxTest }", ScriptMode::Register, kScriptSyntaxError, ""},
    {"OnlyStringValues", u"", u"HKCR { QxTest { val n = d '1' } }", ScriptMode::Register,
     kScriptSyntaxError, ""},
    {"MissingBrace", u"", u"HKCR { QxTest { A }", ScriptMode::Register, kScriptSyntaxError, ""},
    {"ErrorInALaterBlockWritesNothing", u"", u"HKCR { QxTest = s 'a' } HKCR { QxTest { val x = } }",
     ScriptMode::Register, kScriptSyntaxError, ""},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Scripts, Rules, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

// The same clearing as in Rules, for tests that need more than a script and a snapshot.
class Registrar : public ::testing::Test {
  protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kRoot.c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kRoot.c_str()); }
};

TEST_F(Registrar, AFailedRootBlockIsTakenBackAndLaterBlocksAreNotRun) {
    ASSERT_EQ(PutText(HKEY_CLASSES_ROOT, u"QxTest\\Before\\Theirs", u"v", u"x"), ERROR_SUCCESS);
    // Only setting a value that matches "Third" fails. By then First has its default value and
    // Second exists, so there is something to take back.
    qx::faults::Scoped fault(
        {"RegSetValueExW", qx::faults::When::Always, 1, u"Third", ERROR_ACCESS_DENIED});
    EXPECT_EQ(ApplyScript(u"HKCR { NoRemove QxTest { First = s 'a' Second { val Third = s 'b' } "
                          u"Before } } HKCR { QxTest { Later } }",
                          kTable, ScriptMode::Register),
              HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // One hit shows that the failed write is not tried again.
    EXPECT_EQ(fault.fired(), 1u);
    // The block's keys are gone but for the one that holds a key the script does not name.
    EXPECT_EQ(Joined(Snapshot(HKEY_CLASSES_ROOT, kRoot)),
              "key QxTest\nkey QxTest\\Before\nkey QxTest\\Before\\Theirs\n"
              "val QxTest\\Before\\Theirs | v = sz:x (4 bytes)\n");
}

// Builds 200 levels of K below QxTest. The braces balance, with 201 opened and 201 closed, so the
// syntax error can come only from the depth. The empty snapshot shows that the limit is met before
// any key is created.
TEST_F(Registrar, NestingIsBounded) {
    std::u16string script = u"HKCR { QxTest ";
    for (int i = 0; i < 200; ++i)
        script += u"{ K ";
    for (int i = 0; i < 200; ++i)
        script += u"} ";
    script += u"}";
    EXPECT_EQ(ApplyScript(script, kTable, ScriptMode::Register), kScriptSyntaxError);
    EXPECT_EQ(Joined(Snapshot(HKEY_CLASSES_ROOT, kRoot)), "");
}

TEST(ScriptText, SingleBytesAsCodePage1252) {
    // 0x80 and 0x9F tell code page 1252 from Latin-1: they are the euro sign and a capital Y with
    // diaeresis here, but control characters there. The final zero ends the text and is not part
    // of it, so five bytes give four characters.
    const BYTE bytes[] = {'a', 0x80, 0xE9, 0x9F, 0};
    EXPECT_EQ(qxapo::module::ScriptText(bytes, sizeof bytes), u"a\u20AC\u00E9\u0178");
}

} // namespace
} // namespace qxtest
