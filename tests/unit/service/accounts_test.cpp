// The service's accounts on an in-memory database: password hashes, registration and login,
// sessions, and the layout of the tables.
#include <gtest/gtest.h>

#include <regex>

#include "service/database.h"
#include "service/password_hash.h"
#include "service/secret_token.h"
#include "service/service_schema.h"
#include "service/session_store.h"
#include "service/user_registry.h"

namespace zemlo::service {
namespace {

// Runs password hashing, secret tokens, accounts, sessions and the table layout against SQLite
// databases held in memory. The fixture opens a database per test and creates the tables before
// the registry and the session store, which share that one connection, are used; some tests also
// query the tables directly to see what was really stored. Session calls take the current time as
// an argument, so this fixed value in seconds lets expiry be tested to the second without waiting.
constexpr std::int64_t kNow = 1780000000;

class Accounts : public testing::Test {
  protected:
    // The tables have to exist before a test uses `users_` or `sessions_`; a failed assertion here
    // makes the test body be skipped. An empty text from prepare_schema means success, other text
    // is the error.
    void SetUp() override {
        ASSERT_TRUE(db_) << opened_.error;
        ASSERT_EQ(prepare_schema(*db_), "");
    }
    // The order of these members matters: `opened_` owns the database, and the others hold a
    // pointer or reference to it. Being declared first, it is built first and destroyed last.
    Database::Opened opened_ = Database::open_in_memory();
    Database* db_ = opened_.db.get();
    UserRegistry users_{*db_};
    SessionStore sessions_{*db_};
};

TEST(PasswordHash, IsSaltedCarriesItsParametersAndChecksOnlyTheRightPassword) {
    const auto first = hash_password("correct horse");
    const auto second = hash_password("correct horse");
    ASSERT_TRUE(first && second);
    // The stored text has six parts split by "$": the scheme, three parameters, a salt of 16 bytes
    // and a key of 32 bytes, both in lower-case hex. With parameters and salt kept beside the key,
    // a password can be checked later without other data.
    EXPECT_TRUE(
        std::regex_match(*first, std::regex("scrypt\\$15\\$8\\$1\\$[0-9a-f]{32}\\$[0-9a-f]{64}")))
        << *first;
    EXPECT_NE(*first, *second);  // a fresh salt each time
    EXPECT_TRUE(password_matches("correct horse", *first));
    EXPECT_TRUE(password_matches("correct horse", *second));
    EXPECT_FALSE(password_matches("correct horsf", *first));
    EXPECT_FALSE(password_matches("", *first));

    // Stored texts this service did not write never match, and cannot ask for huge costs.
    const std::string salt_and_key = first->substr(first->find("$", 10));
    // The last entries damage the key of a genuine hash: one byte cut off, half of it cut off, a
    // further field added, and one byte added. A comparison over the shorter length would accept
    // some of these, so the key length has to match exactly.
    for (const std::string& stored : std::vector<std::string>{
             std::string(), std::string("correct horse"), "bcrypt$15$8$1" + salt_and_key,
             "scrypt$40$8$1" + salt_and_key, "scrypt$15$999$1" + salt_and_key,
             "scrypt$0$8$1" + salt_and_key, "scrypt$15$8$1$zz$00",
             first->substr(0, first->size() - 2), first->substr(0, first->size() - 32),
             *first + "$00", *first + "00"}) {
        EXPECT_FALSE(password_matches("correct horse", stored)) << stored;
    }
}

TEST(SecretToken, RandomHexIsFreshAndItsDigestFixed) {
    const auto a = random_hex(16);
    const auto b = random_hex(16);
    ASSERT_TRUE(a && b);
    // Sixteen random bytes become 32 hex digits.
    EXPECT_TRUE(is_lower_hex(*a, 32));
    EXPECT_NE(*a, *b);
    // This is the well-known published digest of "abc", so it pins the algorithm and the
    // lower-case output. Stored digests would no longer match if either changed.
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Both digits and length count: the first text has the right length in upper case, the second
    // has five digits where six are asked for.
    EXPECT_FALSE(is_lower_hex("ABCDEF", 6));
    EXPECT_FALSE(is_lower_hex("abcde", 6));
}

TEST_F(Accounts, RegistrationAndLoginRefuseWhatTheyMust) {
    ASSERT_TRUE(users_.register_user("alice", "correct horse").user);
    struct Case {
        const char* what;
        bool reg;
        std::string name;
        std::string password;
        std::optional<AccountRefusal> refusal;  // none: accepted
    };
    // The cases run in order on one database. "bob" is refused for seven bytes first and accepted
    // with eight next, so a refused registration must not take the name. An unknown user and a
    // wrong password give the same refusal, so a login does not tell which names exist. Spaces
    // around a name are trimmed before the lookup, while letter case counts. Passwords may have 8
    // to 256 bytes, and 257 are refused at login as well, with a refusal of their own.
    const Case cases[] = {
        {"right password", false, "alice", "correct horse", std::nullopt},
        {"trimmed name", false, "  alice ", "correct horse", std::nullopt},
        {"wrong password", false, "alice", "correct horsE", AccountRefusal::kWrongLogin},
        {"no password", false, "alice", "", AccountRefusal::kWrongLogin},
        {"unknown user", false, "alicia", "correct horse", AccountRefusal::kWrongLogin},
        {"name differs in case", false, "Alice", "correct horse", AccountRefusal::kWrongLogin},
        {"overlong password at login", false, "alice", std::string(257, 'p'),
         AccountRefusal::kLongPassword},
        {"taken name", true, "alice", "another password", AccountRefusal::kNameTaken},
        {"taken name with spaces", true, " alice", "another password", AccountRefusal::kNameTaken},
        {"short password", true, "bob", "1234567", AccountRefusal::kShortPassword},
        {"password of 8 bytes", true, "bob", "12345678", std::nullopt},
        {"password of 256 bytes", true, "carol", std::string(256, 'p'), std::nullopt},
        {"password of 257 bytes", true, "dave", std::string(257, 'p'),
         AccountRefusal::kLongPassword},
        {"empty name", true, "  ", "a good password", AccountRefusal::kUnusableName},
        {"control character", true, "a\nb", "a good password", AccountRefusal::kUnusableName},
        {"overlong name", true, std::string(97, 'x'), "a good password",
         AccountRefusal::kUnusableName},
        {"not UTF-8", true, "\xff\xfe", "a good password", AccountRefusal::kUnusableName},
    };
    for (const Case& c : cases) {
        const AccountResult result =
            c.reg ? users_.register_user(c.name, c.password) : users_.log_in(c.name, c.password);
        EXPECT_EQ(result.user.has_value(), !c.refusal) << c.what;
        // The reason is compared only when the call was in fact refused; an unexpected acceptance
        // has already been reported by the check above.
        if (c.refusal && !result.user) {
            EXPECT_EQ(result.refusal, *c.refusal) << c.what;
        }
    }
    // Chinese names of 32 characters fit.
    std::string long_chinese;
    // The limit counts bytes, not characters: 32 characters of three UTF-8 bytes each make 96,
    // which fits, while 97 letters "x" are refused in the table above.
    for (int i = 0; i < 32; ++i) long_chinese += "字";
    EXPECT_TRUE(users_.register_user(long_chinese, "a good password").user);
}

TEST_F(Accounts, NamesThatLookLikeSqlAreStoredLiterally) {
    const std::string name = "robert'); DROP TABLE users;--";
    const AccountResult made = users_.register_user(name, "a good password");
    ASSERT_TRUE(made.user);
    // The name has to come back byte for byte from registration, from the lookup by id and from
    // the table; escaping it or running it as part of a statement would show in one of these.
    EXPECT_EQ(made.user->name, name);
    EXPECT_EQ(users_.find(made.user->id)->name, name);
    const AccountResult back = users_.log_in(name, "a good password");
    ASSERT_TRUE(back.user);
    EXPECT_EQ(back.user->id, made.user->id);
    EXPECT_FALSE(users_.log_in("robert", "a good password").user);
    // This query also shows that the table still exists and holds the one account.
    const auto rows = db_->run("SELECT name FROM users");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].text(0), name);
    // The password is not in the table, only its hash.
    const auto hash = db_->run("SELECT password_hash FROM users");
    ASSERT_TRUE(hash && !hash->empty());
    EXPECT_EQ((*hash)[0].text(0).find("a good password"), std::string::npos);
}

TEST_F(Accounts, NameOnlyAccountsOfTheTestOptionKeepOneIdPerNameAndHaveNoPassword) {
    // Logging in by name creates the account when the name is new and returns the existing one
    // otherwise; the surrounding spaces are not part of the name.
    const auto alice = users_.log_in_by_name(" 爱丽丝 ");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->name, "爱丽丝");
    EXPECT_EQ(users_.log_in_by_name("爱丽丝")->id, alice->id);
    EXPECT_EQ(users_.find(alice->id)->name, "爱丽丝");
    // Registering by name, unlike logging in by name, is refused when the name is taken.
    EXPECT_FALSE(users_.register_by_name("爱丽丝"));
    const auto bob = users_.register_by_name("bob");
    ASSERT_TRUE(bob);
    EXPECT_NE(bob->id, alice->id);
    EXPECT_FALSE(users_.log_in_by_name(""));
    EXPECT_FALSE(users_.log_in_by_name("a\nb"));
    EXPECT_FALSE(users_.log_in_by_name(std::string(200, 'x')));
    EXPECT_FALSE(users_.find("1"));
    EXPECT_FALSE(users_.find("not a number"));
    // Such an account has no password that could log it in.
    for (const char* password : {"", "anything at all", "null"}) {
        EXPECT_EQ(users_.log_in("爱丽丝", password).refusal, AccountRefusal::kWrongLogin);
        EXPECT_FALSE(users_.log_in("爱丽丝", password).user);
    }
    // Ids are decimal digits, eight of them for the first accounts.
    EXPECT_TRUE(std::regex_match(alice->id, std::regex("[1-9][0-9]{7}"))) << alice->id;
}

TEST_F(Accounts, SessionsNameTheirUserUntilTheyEndOrExpire) {
    const auto alice = users_.log_in_by_name("alice");
    const auto bob = users_.log_in_by_name("bob");
    ASSERT_TRUE(alice && bob);
    const auto session = sessions_.start(alice->id, kNow);
    const auto other = sessions_.start(bob->id, kNow);
    ASSERT_TRUE(session && other);
    // Token and API key are separate secrets of 32 random bytes, and each is accepted only by its
    // own lookup.
    EXPECT_TRUE(is_lower_hex(session->token, 64));
    EXPECT_TRUE(is_lower_hex(session->api_key, 64));
    EXPECT_NE(session->token, session->api_key);

    EXPECT_EQ(sessions_.user_of_token(session->token, kNow), alice->id);
    EXPECT_EQ(sessions_.user_of_api_key(session->api_key, kNow), alice->id);
    EXPECT_EQ(sessions_.user_of_token(other->token, kNow), bob->id);
    // Neither secret stands in for the other.
    EXPECT_FALSE(sessions_.user_of_token(session->api_key, kNow));
    EXPECT_FALSE(sessions_.user_of_api_key(session->token, kNow));
    // Forged values: fresh random ones, the user id, the stored hash, another form.
    const auto rows = db_->run("SELECT token_hash FROM sessions");
    ASSERT_TRUE(rows && rows->size() == 2u);
    // The digests read from the table are tried as tokens too: what is stored must not work as a
    // login by itself. The random value and the row of zeros have the length of a real token, so
    // they are refused for being unknown and not for their form.
    for (const std::string& forged : std::vector<std::string>{
             *random_hex(32), alice->id, (*rows)[0].text(0), (*rows)[1].text(0),
             std::string(64, '0'), std::string(), "' OR 1=1 --"}) {
        EXPECT_FALSE(sessions_.user_of_token(forged, kNow)) << forged;
        EXPECT_FALSE(sessions_.user_of_api_key(forged, kNow)) << forged;
    }
    // Only digests are stored.
    const auto stored = db_->run("SELECT token_hash, api_key_hash FROM sessions");
    ASSERT_TRUE(stored);
    for (const SqlRow& row : *stored) {
        EXPECT_NE(row.text(0), session->token);
        EXPECT_NE(row.text(1), session->api_key);
    }

    // Expiry.
    const std::int64_t last = kNow + SessionStore::kLifetimeSeconds - 1;
    EXPECT_EQ(sessions_.user_of_token(session->token, last), alice->id);
    EXPECT_FALSE(sessions_.user_of_token(session->token, last + 1));
    EXPECT_FALSE(sessions_.user_of_api_key(session->api_key, last + 1));

    // Ending one session leaves the others.
    sessions_.end(session->token);
    EXPECT_FALSE(sessions_.user_of_token(session->token, kNow));
    EXPECT_FALSE(sessions_.user_of_api_key(session->api_key, kNow));
    EXPECT_EQ(sessions_.user_of_token(other->token, kNow), bob->id);

    // A new session clears the expired rows.
    ASSERT_TRUE(sessions_.start(alice->id, last + 1));
    EXPECT_EQ(db_->run("SELECT 1 FROM sessions")->size(), 1u);
}

TEST(ServiceSchema, MarksItsLayoutKeepsRowsAndRefusesANewerOne) {
    auto opened = Database::open_in_memory();
    ASSERT_TRUE(opened.db);
    Database& db = *opened.db;
    ASSERT_EQ(prepare_schema(db), "");
    // The layout number is kept in SQLite's own user_version field, so it can be read without
    // relying on a table.
    EXPECT_EQ(db.run("PRAGMA user_version")->front().integer(0), kSchemaVersion);
    UserRegistry users(db);
    ASSERT_TRUE(users.log_in_by_name("kept"));
    // Preparing again (the next start) keeps what is there.
    ASSERT_EQ(prepare_schema(db), "");
    EXPECT_TRUE(users.log_in_by_name("kept"));
    EXPECT_EQ(db.run("SELECT 1 FROM users")->size(), 1u);

    // The number 99 stands for a layout from a later program and has to stay above kSchemaVersion
    // for this check to mean anything. Preparing then returns an error text.
    ASSERT_TRUE(db.run_script("PRAGMA user_version = 99;"));
    EXPECT_NE(prepare_schema(db), "");
}

}  // namespace
}  // namespace zemlo::service
