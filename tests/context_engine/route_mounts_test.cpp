/*
 * Runs small Rust snippets through the lexer and the mount index and checks what the index
 * reports: function scopes, let bindings, router mounts, and the prefixes read from them. Tests
 * find their positions by searching the snippet for marker text, and name a scope by the byte
 * offset of its opening brace, with nullopt standing for code outside a function. Prefix checks go
 * two ways: outward through the nest calls around a position, and upward from a variable through
 * the routers it is mounted in. The last test checks the bracket lookups against a plain character
 * scan.
 */
#include "context_engine/topology/route_mounts.hpp"

#include "context_engine/topology/brackets.hpp"
#include "context_engine/topology/route_search.hpp"

#include <gtest/gtest.h>

namespace kestrune::context_engine::topology::route_mounts_test {
namespace {

// A file's text, its lexing and its index, built in place (the index borrows the lexing).
struct Indexed {
    explicit Indexed(std::string source) : text(std::move(source)), lexed(lex_rust(text)), index(lexed) {}

    // The first occurrence counts, so a marker has to be long enough that no earlier text matches
    // it. A missing marker records a failure without stopping the test, and npos is then returned
    // as the position.
    std::size_t at(std::string_view marker) const {
        const std::size_t p = text.find(marker);
        EXPECT_NE(p, std::string::npos) << marker;
        return p;
    }

    // Members are initialised in this order whatever the constructor's list says: the lexing reads
    // text and the index reads the lexing, so moving one of them up would build it from an object
    // that does not exist yet.
    std::string text;
    LexedSource lexed;
    MountIndex index;
};

// A dash marks a mount whose result no variable holds; the quotes keep an empty prefix visible, as
// in app <- extra ''.
std::string shown(const RouteMount& m) {
    return m.parent.value_or("-") + " <- " + m.child + " '" + m.prefix + "'";
}

// Keeps the index's own order, so the comparisons pin that order as well as the contents.
std::vector<std::string> mounts_of(const MountIndex& index) {
    std::vector<std::string> all;
    for (const RouteMount& m : index.mounts()) all.push_back(shown(m));
    return all;
}

// The router signature holds semicolons inside [u8; 2] and [u8; 3], which must not be taken for
// the end of a declaration without a body, like the one of handler.
TEST(RouteMountsTest, ScopesBindingsAndMountsOfAFunction) {
    const Indexed file(R"(fn handler();
fn router<T: Into<[u8; 2]>>(x: [u8; 3]) -> Router where T: Fn() {
    let users = Router::new().route("/users", get(list));
    let admin = Router::new().nest("/admin", users);
    let x: u32 = 5;
    if let Some(v) = opt {}
    let a == b;
    let mut app = Router::new().nest("/api", admin).merge(extra);
    let app = app.merge(more);
    Router::new().nest("/v1/", Router::new().merge(tail))
}
fn open() { let z = 1;)");
    const auto& scopes = file.index.scopes();
    ASSERT_EQ(scopes.size(), 2u);  // the declaration has no body
    EXPECT_EQ(file.text[scopes[0].opener], '{');
    EXPECT_EQ(scopes[0].opener, file.text.find("{\n    let users"));
    EXPECT_EQ(scopes[0].closer, file.text.find("}\nfn open"));
    EXPECT_EQ(scopes[1].closer, file.text.size());  // no closer: the text length

    std::vector<std::string> bindings;
    for (const LetBinding& b : file.index.bindings()) {
        // The value starts right after the equals sign and keeps its leading space, which is why
        // the expected strings have two blanks after the name: one added here, one from the
        // source.
        bindings.push_back(b.name + " " + file.text.substr(b.value_start, b.value_end - b.value_start));
        EXPECT_EQ(b.scope, b.name == "z" ? scopes[1].opener : scopes[0].opener) << b.name;
    }
    // Neither the if let nor the comparison a == b counts as a binding, while mut and a type
    // annotation are left out of the name. The second app is a binding of its own, and the value
    // of z runs to the end of the text because no semicolon closes it.
    EXPECT_EQ(bindings, (std::vector<std::string>{
                            R"(users  Router::new().route("/users", get(list)))",
                            R"(admin  Router::new().nest("/admin", users))",
                            "x  5",
                            R"(app  Router::new().nest("/api", admin).merge(extra))",
                            "app  app.merge(more)",
                            "z  1",
                        }));

    // The mount with no variable comes first although it stands last in the source. A merge
    // written inside a nest argument takes that nest's prefix, with /v1/ losing its last slash,
    // whereas extra, merged after the nest call, has an empty one. Both app bindings report under
    // the one name.
    EXPECT_EQ(mounts_of(file.index), (std::vector<std::string>{
                                         "- <- tail '/v1'",
                                         "admin <- users '/admin'",
                                         "app <- admin '/api'",
                                         "app <- extra ''",
                                         "app <- more ''",
                                     }));
    for (const RouteMount& m : file.index.mounts()) EXPECT_EQ(m.scope, scopes[0].opener);
}

TEST(RouteMountsTest, InnermostScopeAndBinding) {
    const Indexed file("static S: X = f(|| { let s = 1; });\nfn outer() { let a = { fn inner() { let b = 2; } 3 }; }");
    const auto& scopes = file.index.scopes();
    ASSERT_EQ(scopes.size(), 2u);
    // A closure body is not a function scope, so the binding s belongs to nullopt, and the lookup
    // below has to ask with that same scope to find it.
    EXPECT_EQ(file.index.innermost_scope(file.at("let s")), std::nullopt);
    const LetBinding* s = file.index.innermost_binding(std::nullopt, file.at("1;"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "s");

    const std::size_t in_inner = file.at("2;");
    EXPECT_EQ(file.index.innermost_scope(in_inner), scopes[1].opener);
    // The body of inner has closed before the 3, so the position belongs to outer again.
    EXPECT_EQ(file.index.innermost_scope(file.at("3 }")), scopes[0].opener);
    EXPECT_EQ(file.index.innermost_scope(scopes[1].opener), scopes[0].opener);  // on a brace: outside it
    EXPECT_EQ(file.index.innermost_binding(scopes[1].opener, in_inner)->name, "b");
    // The binding `a` of the outer function holds the position but is not of the inner scope.
    EXPECT_EQ(file.index.innermost_binding(scopes[0].opener, in_inner)->name, "a");
    // Past the end of inner, b no longer holds the position, and a does hold it but belongs to
    // outer, so nothing is left to return.
    EXPECT_EQ(file.index.innermost_binding(scopes[1].opener, file.at("3 }")), nullptr);
}

TEST(RouteMountsTest, NestPrefixAtAPosition) {
    const Indexed file(R"(fn f() {
    Router::new().nest("/admin", Router::new().nest( "/users" , Router::new().route("/:id", get(h))));
    let v = Router::new().nest("/x", Router::new().route("/a", get(h)));
    Router::new().nest("/outer", { let w = Router::new().route("/b", get(h)); w });
    x.renest("/no", Router::new().route("/c", get(h)));
})");
    const FunctionScope scope = file.index.scopes().at(0).opener;
    // Two nests hold this call in their second argument. The outer prefix ends up in front:
    // /admin, then /users.
    EXPECT_EQ(file.index.nest_prefix_at(scope, file.at(R"(.route("/:id")")), "/admin/users");
    EXPECT_EQ(file.index.nest_prefix_at(scope, file.at("users\"")), "/admin");  // inside its own literal
    // This nest lies inside the value of v, within the bound of that binding, so it is read.
    EXPECT_EQ(file.index.nest_prefix_at(scope, file.at(R"(.route("/a")")), "/x");
    // The binding `w` bounds the walk: the nest around it is not read.
    EXPECT_EQ(file.index.nest_prefix_at(scope, file.at(R"(.route("/b")")), "");
    // The name renest ends in nest but is a different method, so its literal adds nothing.
    EXPECT_EQ(file.index.nest_prefix_at(scope, file.at(R"(.route("/c")")), "");
    EXPECT_EQ(file.index.nest_prefix_at(std::nullopt, 0), "");
}

TEST(RouteMountsTest, MountPrefixesFollowMountsUpward) {
    const Indexed file(R"(fn f() {
    let users = Router::new();
    let admin = Router::new().nest("/admin", users);
    let app = Router::new().nest("/api", admin).merge(extra);
    let lone = Router::new();
    let a = b.merge(x);
    let b = a.nest("/b", y);
    Router::new().nest("/root", app)
}
fn g() { let users = Router::new(); })");
    const FunctionScope f = file.index.scopes().at(0).opener;
    const FunctionScope g = file.index.scopes().at(1).opener;
    // users is nested in admin, admin in app, and app in a nest no variable holds, so /admin, /api
    // and /root are each put in front of what was found before.
    EXPECT_EQ(mount_prefixes_of(file.index, f, "users"), std::vector<std::string>{"/root/api/admin"});
    EXPECT_EQ(mount_prefixes_of(file.index, f, "extra"), std::vector<std::string>{"/root"});  // merged after the nest
    // A variable mounted nowhere yields one empty prefix, not an empty list.
    EXPECT_EQ(mount_prefixes_of(file.index, f, "lone"), std::vector<std::string>{""});
    // g has its own users; the mounts of the same name in f do not apply, since names are looked
    // up per scope.
    EXPECT_EQ(mount_prefixes_of(file.index, g, "users"), std::vector<std::string>{""});
    // y -> b -> a -> b: the repeat ends the search with the prefix found there.
    EXPECT_EQ(mount_prefixes_of(file.index, f, "y"), std::vector<std::string>{"/b"});
    // x goes to a by a merge and on to b, whose value starts from a; no prefix is met before a
    // repeats.
    EXPECT_EQ(mount_prefixes_of(file.index, f, "x"), std::vector<std::string>{""});
    // Asked again: the same answer, from the memo.
    EXPECT_EQ(mount_prefixes_of(file.index, f, "users"), std::vector<std::string>{"/root/api/admin"});
}

// Declared in one statement per mount: `let p<k+1> = Router::new().nest("/s", p<k>);`.
std::string chain_of_mounts(int length) {
    std::string text = "fn f() {\n";
    // p0 is mounted but never bound, which makes it the bottom of the chain. With length 2, p0 is
    // nested in p1 and p1 in p2, and the prefix of p0 is /s/s.
    for (int k = 0; k < length; ++k) text += "let p" + std::to_string(k + 1) + " = Router::new().nest(\"/s\", p" + std::to_string(k) + ");\n";
    return text + "}\n";
}

TEST(RouteMountsTest, SearchLimits) {
    // A chain 64 mounts long is followed to its end; one more, and the node at the depth limit
    // passes its mount over and gives nothing.
    std::string sixty_four;
    for (int k = 0; k < 64; ++k) sixty_four += "/s";
    const Indexed deep(chain_of_mounts(64));
    EXPECT_EQ(mount_prefixes_of(deep.index, deep.index.scopes().at(0).opener, "p0"), std::vector<std::string>{sixty_four});
    const Indexed deeper(chain_of_mounts(65));
    // The result is the same single empty prefix an unmounted variable gets; the pieces already
    // gathered are not returned as a partial path.
    EXPECT_EQ(mount_prefixes_of(deeper.index, deeper.index.scopes().at(0).opener, "p0"), std::vector<std::string>{""});

    // Many parents of one variable: at most 64 prefixes.
    std::string wide = "fn f() {\n";
    // Each nest stands alone without a variable, so v has 100 distinct prefixes one step away, and
    // the cap on the result, not the depth limit, is what applies.
    for (int k = 0; k < 100; ++k) wide += "Router::new().nest(\"/w" + std::to_string(k) + "\", v);\n";
    const Indexed fan(wide + "}\n");
    EXPECT_EQ(mount_prefixes_of(fan.index, fan.index.scopes().at(0).opener, "v").size(), 64u);

    // Two mounts on every level of a chain longer than the depth limit: 2^66 paths, none ending
    // within the limit; the search stops after 4,096 nodes with nothing found.
    std::string doubling = "fn f() {\n";
    // Binding each name twice makes every step upward fork: three levels would already give 8
    // paths. A depth limit of 64 alone would still leave about 2^64 paths to try, so the count of
    // visited nodes needs a bound of its own.
    for (int k = 0; k < 66; ++k) {
        for (const char* s : {"/x", "/y"}) {
            doubling += "let q" + std::to_string(k + 1) + " = Router::new().nest(\"" + s + "\", q" + std::to_string(k) + ");\n";
        }
    }
    const Indexed tree(doubling + "}\n");
    EXPECT_EQ(mount_prefixes_of(tree.index, tree.index.scopes().at(0).opener, "q0"), std::vector<std::string>{""});
}

// The lookups answer what a scan from the position would find, on texts with stray closers,
// unclosed openers, semicolons at several levels and signatures.
TEST(RouteMountsTest, BracketLookupsMatchAPlainScan) {
    // The three bracket kinds are counted together, so a closer ends whichever opener is
    // innermost: in the first text, the ) after k closes the { before it.
    const std::string_view texts[] = {
        "a(b[c]{d;e}f);g) h(i; j{k)l]m;n",
        "fn a(x: [u8; 2]) -> T where F: Fn() { b; } fn c(); fn d(e: (f; g)) ) { }",
        ")];( {;} [ ( ;",
    };
    for (const std::string_view code : texts) {
        const BracketTree tree(code);
        std::vector<std::size_t> starts;
        // The position one past the last character is tried too; there both lookups must answer
        // with the text length, which stands for not found.
        for (std::size_t from = 0; from <= code.size(); ++from) {
            starts.push_back(from);
            std::size_t level = code.size();
            std::size_t statement = code.size();
            int depth = 0;
            for (std::size_t i = from; i < code.size(); ++i) {
                const char c = code[i];
                if (c == '(' || c == '[' || c == '{') {
                    ++depth;
                } else if (c == ')' || c == ']' || c == '}') {
                    if (depth == 0) {
                        level = i;
                        // A semicolon met earlier at this level keeps its place; otherwise the
                        // closer ends the statement too. From 0 in the first text, the semicolon
                        // at 8 is two brackets deep and skipped, the one at 13 ends the statement,
                        // and the closer at 15 ends the level.
                        statement = std::min(statement, i);
                        break;
                    }
                    --depth;
                } else if (c == ';' && depth == 0) {
                    statement = std::min(statement, i);
                }
            }
            EXPECT_EQ(tree.level_end(from), level) << code << " from " << from;
            EXPECT_EQ(tree.statement_end(from), statement) << code << " from " << from;
            if (from < code.size() && (code[from] == '(' || code[from] == '[' || code[from] == '{')) {
                // An opener's partner is where the level just inside it ends, or the text length
                // if it never closes. The next round checks that same level_end value against the
                // scan.
                EXPECT_EQ(tree.closer_of(from), tree.level_end(from + 1)) << code << " at " << from;
            }
        }
        // The starts are answered in one call; as starts[i] equals i, the answer for a position
        // sits at its own index.
        const auto found = first_brace_or_semicolon_outside_parens(code, starts);
        for (std::size_t from = 0; from < starts.size(); ++from) {
            std::optional<std::size_t> expected;
            int count = 0;
            for (std::size_t i = from; i < code.size(); ++i) {
                const char c = code[i];
                // Braces are not counted here, and a stray ) or ] is ignored instead of ending the
                // scan. From 0 in the second text the semicolon at 11 is inside two brackets, so
                // the brace at 36 is the answer. With no such character the answer is nullopt, not
                // the text length.
                if (c == '(' || c == '[') ++count;
                if ((c == ')' || c == ']') && count > 0) --count;
                if ((c == '{' || c == ';') && count == 0) {
                    expected = i;
                    break;
                }
            }
            EXPECT_EQ(found[from], expected) << code << " from " << from;
        }
    }
}

}  // namespace
}  // namespace kestrune::context_engine::topology::route_mounts_test
