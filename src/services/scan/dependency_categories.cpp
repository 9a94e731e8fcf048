/*
 * Maps a package name to its category by going through one constant table from the top and
 * returning the category of the first entry that fits. An entry fits by equality, or by prefix
 * when its own name ends in '/'. The result is a view of a string literal, so it outlives the call
 * and the name passed in. There is no mutable state, so calls need no order or locking.
 */
#include "services/scan/dependency_categories.hpp"

#include <algorithm>
#include <array>

namespace kestrune::services::scan {

namespace {

// A category with one of its names, or one of its scope prefixes (those, and only those, end in
// '/'). No name matches two entries, so the order decides nothing.
struct CategoryEntry {
    std::string_view category;
    // The last character selects the comparison in matches(), so a scope entered without its '/'
    // would match only a package of exactly that name.
    std::string_view name;
};

// The array size is deduced, so a new entry needs no count changed. It must not overlap an
// existing one, or its position would start to matter. The closing '/' keeps similar scopes apart:
// "@auth0/x" does not begin with "@auth/", nor "@sentry-internal/x" with "@sentry/".
constexpr auto kEntries = std::to_array<CategoryEntry>({
    {"api", "@trpc/"},
    {"auth", "jose"}, {"auth", "bcrypt"}, {"auth", "argon2"}, {"auth", "passport"}, {"auth", "bcryptjs"},
    {"auth", "jsonwebtoken"}, {"auth", "@auth/"}, {"auth", "@clerk/"}, {"auth", "@auth0/"},
    {"build", "tsx"}, {"build", "tsup"}, {"build", "turbo"}, {"build", "rollup"}, {"build", "webpack"},
    {"build", "esbuild"},
    {"cloud", "@aws-sdk/"}, {"cloud", "@google-cloud/"}, {"cloud", "@azure/"},
    {"data_fetching", "@tanstack/"},
    {"database", "pg"}, {"database", "knex"}, {"database", "redis"}, {"database", "prisma"},
    {"database", "mysql2"}, {"database", "typeorm"}, {"database", "ioredis"}, {"database", "mongoose"},
    {"database", "sequelize"}, {"database", "drizzle-orm"}, {"database", "better-sqlite3"},
    {"database", "@prisma/"}, {"database", "@supabase/"},
    {"editor", "@tiptap/"},
    {"email", "resend"}, {"email", "nodemailer"}, {"email", "@sendgrid/"},
    {"framework", "koa"}, {"framework", "next"}, {"framework", "nuxt"}, {"framework", "vite"},
    {"framework", "hono"}, {"framework", "nest"}, {"framework", "remix"}, {"framework", "astro"},
    {"framework", "gatsby"}, {"framework", "svelte"}, {"framework", "express"}, {"framework", "fastify"},
    {"framework", "sveltekit"}, {"framework", "@sveltejs/"}, {"framework", "@remix-run/"},
    {"language", "typescript"},
    {"linting", "biome"}, {"linting", "eslint"}, {"linting", "prettier"},
    {"logging", "pino"}, {"logging", "morgan"}, {"logging", "bunyan"}, {"logging", "winston"},
    {"monitoring", "@sentry/"}, {"monitoring", "@sentry-internal/"},
    {"payments", "stripe"}, {"payments", "lemon-squeezy"}, {"payments", "paypal-rest-sdk"},
    {"platform", "@vercel/"},
    {"state_management", "mobx"}, {"state_management", "jotai"}, {"state_management", "redux"},
    {"state_management", "pinia"}, {"state_management", "recoil"}, {"state_management", "zustand"},
    {"styling", "sass"}, {"styling", "emotion"}, {"styling", "postcss"}, {"styling", "tailwindcss"},
    {"styling", "styled-components"},
    {"testing", "jest"}, {"testing", "chai"}, {"testing", "mocha"}, {"testing", "vitest"},
    {"testing", "cypress"}, {"testing", "puppeteer"}, {"testing", "playwright"}, {"testing", "@testing-library/"},
    {"ui_components", "@shadcn/"}, {"ui_components", "@radix-ui/"},
    {"ui_library", "vue"}, {"ui_library", "react"}, {"ui_library", "preact"}, {"ui_library", "angular"},
    {"ui_library", "solid-js"}, {"ui_library", "htmx.org"}, {"ui_library", "react-dom"},
});

// "@prisma/client" fits the prefix "@prisma/", while "next-auth" does not fit "next", because a
// plain name has to be equal in full. An empty name fits nothing, as no entry is empty.
bool matches(const CategoryEntry& entry, std::string_view name) {
    return entry.name.ends_with('/') ? name.starts_with(entry.name) : name == entry.name;
}

}  // namespace

std::optional<std::string_view> dependency_category(std::string_view name) {
    const auto found = std::find_if(kEntries.begin(), kEntries.end(),
                                    [&](const CategoryEntry& entry) { return matches(entry, name); });
    // The end iterator refers to no entry, so this test has to come before found is dereferenced.
    if (found == kEntries.end()) return std::nullopt;
    return found->category;
}

}  // namespace kestrune::services::scan
