/*
 * Checks that vesk::Hasher is a streaming hash whose result depends on the bytes fed and not on
 * how they were cut into calls. Raw byte strings are compared with fixed expected values, then the
 * typed entries are compared with hand-written byte lists, and finally whole C++ values are
 * compared with the entries they should feed. Each layer leans on the one before it, so a failure
 * in the raw byte tests explains failures further down. The expected numbers also fix the stream
 * layout: changing a width, a length prefix or a terminator changes the hashes.
 */
#include "vesk/base/hash.hpp"

#include <gtest/gtest.h>

#include "vesk_test/hex.hpp"

#include <cstdint>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/base/ids.hpp"

namespace {

using vesk_test::from_hex;

// Values of CPython 3.11's hash(bytes.fromhex(...)) under PYTHONHASHSEED=0.
TEST(Hash, MatchesCPythonOnRawBytes) {
  struct Case {
    std::string_view hex;
    std::int64_t expected;
  };
  std::string all64;
  // Builds the hex text 000102...3f, which is 64 bytes and so a whole number of 8-byte words with
  // nothing left over.
  for (int i = 0; i < 64; ++i) all64 += fmt::format("{:02x}", i);
  const Case cases[] = {
      {"61", 4644417185603328019},
      {"61626364656667", 7904145750247929094},
      {"6162636465666768", 4574395652268504554},
      {"616263646566676869", -532774252720507163},
      {all64, 8493894268803903686},
      {"ffffffffffffffffffffffffffffff", 6209295172102161711},
  };
  for (const auto& c : cases) {
    auto bytes = from_hex(c.hex);
    EXPECT_EQ(vesk::hash_bytes(bytes.data(), bytes.size()), c.expected) << c.hex;
    // Feeding in pieces of every size gives the same digest.
    for (std::size_t step = 1; step <= 9; ++step) {
      vesk::Hasher h;
      // The min trims the last piece: 9 bytes at step 4 are fed as 4, 4 and 1. Steps up to 9 cover
      // pieces shorter than, equal to and longer than an 8-byte word, so pieces start at many
      // different offsets within a word.
      for (std::size_t i = 0; i < bytes.size(); i += step) h.bytes(bytes.data() + i, std::min(step, bytes.size() - i));
      EXPECT_EQ(h.finish(), c.expected) << c.hex << " step " << step;
    }
  }
}

// Values of CPython 3.11's hash(bytes.fromhex(...)) under PYTHONHASHSEED=0 for
// random bytes of every length 0..17 and 32 random lengths up to 100; the empty
// input, for which CPython answers 0, is checked against a reference
// SipHash-1-3 instead.
TEST(Hash, MatchesCPythonOnRandomBytes) {
  struct Case {
    std::string_view hex;
    std::int64_t expected;
  };
  // The first 18 rows have lengths 0 to 17 in order, so each count of leftover bytes after the
  // last full 8-byte word occurs, with zero, one or two full words before it.
  const Case cases[] = {
      {"", -3315872660926475476},
      {"88", 5057340089464103070},
      {"aa9f", 832573575107835224},
      {"302e5b", 4520070469272788277},
      {"21afc041", 1093424409584639489},
      {"497a033406", -1038525205657312577},
      {"34853b52d0d8", -516698583321334727},
      {"8513b245b47f89", -6351537319593345843},
      {"d7cee4656bb4292b", -179498410489904009},
      {"b9838d8ef988eabd73", -7051194597449299223},
      {"e65a42a22dac6aa4f8a9", -5281834044207458400},
      {"c6c57c189f6c427971fb8b", -3133122441129282495},
      {"7c889ba10e92d4b77dbcff85", 1921870310145060978},
      {"01947e7c13715f0cbb9f6fa677", 5126117003892799818},
      {"de2d87c6ba506ca7816f946bf5ca", -3979290151405212667},
      {"67ec90f7a4fcc114dbec4d587dce76", 2858292389771159157},
      {"3f2adba534aabdec551cf52332ef9dbc", 5069363356228241606},
      {"1e0a9811b1480a848d7f9afadf7307804e", -594760993450766406},
      {"7f180fc0b91c88575ded8fc99a798e640346ef3e1f4aa76046cd1ca627cd803408cc", 5931984393241674989},
      {"94f1efc9a225edc6ac5a1df21be53829f7aa9da61dc28af98aff3d000c8e808ef9e162c88902", -6323371577763997499},
      {"3473a0127360e0d3710cc3e835bfbdde93591fc3271fc2d6b34ddd895dff92461041aa01", -1127042967530940380},
      {"200a5814578f3eda8b77075d", -1539823517871438601},
      {"178b30a35a6218e41a7648f4440f9709d1cd1415", -1257051251342231797},
      {"81ba9ec4cfc45073415f8d0bf1584c301d44ec7581283602189e8a4a1141c8866712cad5c545c67850b40f17e1c4f06ca8923aa7b5d5a906be5e24376530934e14917ed0a7ebe26405fa0bb4ddc74afa92384c93f9eeef6a",
       -4165909948141757635},
      {"3c1389b7f524b8181e4402e0980078b56122defd097e3939ff83174fd6b15f768278c009c6586bc81687e3ef775fcccfbd0abdd10cfd98c4d8890e28f22cb0326a85b6d4e88785c3c25eb65b8d8e3cb10fd2",
       4262780989355192248},
      {"81449872c090ebfb881401b4eb5ca91b6a9a937d5aeb3eed0555c15cea05382a439b2d000d514132f0b7083d96d8f88a249c61c469da10e01f920fc1bdfd",
       8582339970320311225},
      {"17a9f4907764268afde66c4d866b085823141a78ca348694758b70f22aeba530f084c598a802bb0532d8b33c4460d448a0a805a989a5c2a07569d9265ba2a743f620598806dbfc30fe6110d27c0a56bd71",
       1195164633696922677},
      {"da99d7a75962d7b8768042dda20505dd180ef44036f11617740c2a32e7978b8f9d09cbd6ac37f626df5d4deb2a9bed0cc4eb78918f8359488c9f38d23e146c06c6c2e2dff5",
       -6670784165367836416},
      {"172fc5d8635f2aa00c95cea7236d669f1a8a1ef5f8d2aca90bd8cc7b2c9a311e7ec95a979e30051cc22866f8a67cc7f4e19ed96f8eeadf15b2e04810ecc96c3d804f89a19a074615f532c7ae2449",
       506550122735865133},
      {"46b39111f9b78a8ecaa0d0f7d79fd8abd51620ef27b8891494520b70a541eb5cf995d0ab55a14b618daa9c4d3b1f0eb20e0d98709c090343984aeb13b9aa9d74e35e987f27c3d3ab38084e7ebadae24a55c5",
       -7039463300885729220},
      {"df8379f50756a45968080b26ad11872be0bbd0c2835bfb5ccf97e6fba3581d64d49bf6db34f3722c58306630921ac7c43892287301e23d964d7783deacbad4acefc1ae1b9faddef1c82d5c1175f7693d215cf707059d3a517e4e2fa5d6e4921b256777c8",
       8921754544876509176},
      {"ac", -6164013315408604756},
      {"403e4e07765324ec8ecb", -882253040265367142},
      {"72d73cfd145a23dd47c9b4f922f3b6c3", -3030578847002002376},
      {"1397ce083ca4c2a1aaf51860be1809853c01f680f5edbe78359639ac118f9c216b526ce80b866af715357ee76204",
       7130101604619737201},
      {"077a8df8d93d6fc4e04a6cab28ac308f34048a9dc99d49b2721671123747ef3893fcb79e915ef6a1c49024504996a67f2e3cc5f0cb648e0e365f2c965ae55c80d1eebf0f705875e2990cf34126ac0ae9ec302c296b3713c522fffe8250d128",
       -4978388365576564713},
      {"eae770cfd4d60af31c460a9d41a60cc846585933ae194e8516537e8dd4180cb1abe7330806e63b0099f84ca3165f65ccb322bb6a0a800fd418a82d",
       -505012957929729055},
      {"53020839132ea61af44e7ba9b7b25e88ed738eef69a042f796af63cfce", -834588099632648496},
      {"c35c6c255dc8a1265db0923776a63a680b213888c5e459f07aff2111c744389fbb829747406ff087d1c9f3681374561b857017f1a6e9dfb2f9fb44babd03a021dc9e243e7dd8b07344d8ddce1a164848e1e4a8bbb3e9033b4bae4057085d",
       -5015647130968734951},
      {"8a93560b21a0d69a60182babd71f7de9e511262f62f804a9ccdadc698e42a94054a2b8480930081766557ce1e50c9ae1c3ea15ebd4e52f729b8bf51c21f1e7",
       -332870384397663490},
      {"ba7e250ef96f3a7dee8d79911bc4d00df3f07c71410cad150befc57233259d187fadacda0606a1dcc2bd50ce8fc6e97b",
       -1638485046693002091},
      {"39ebd55e41dd9d286a05a8a0217360824a4bb886813e98199486478bcfd057d031e44f699b", -4242667801944046179},
      {"078b4b85c27c90ef6d3cb279b5f16f6e41c770b6733b884c9b1cfb08e340bdc44f0a620b622ae7bb474f92657263470302dacf7d4f5d7179cd0f5097abb044903a6e8577c0ee7c0de2a2",
       -5545951181574750438},
      {"d7908957bebc27f1b201549c", 3392164873714506132},
      {"45f33929105ae4a1256dcb88556777a678c2660a63cff3a1f18d70c8813862dc3c3c081dc2f6973dc82edb42b03a419f670284da556f52b3461c3dca9376c14925",
       -8699603246680688953},
      {"3929ed2a4d8eb9e85fdbbd3d0e5bfb650e46d6987995b46dd37b822a1c623e39a29953e697b616c892636441dcbf686e9d99fc6abc2921",
       -2081865871374523311},
      {"f90af4d3e234d3ec10f1727feaaa74c1be6bf1507f9777481d803d7150c4d23286c7ec7b5983322a65133855cea98ee9e6f78170c611e6d06e534f89b9fe212fef6a57b368e4",
       4939782453062212430},
      {"4390c2aa815ed37422eb7f6c74fae1b8a9af6f58e86f1860d10ae93a44232e11d6f5b8770a41f9f4ddbb06cb8a809bd2651f550b9412c363644dee4c36526df17f354b6492744a6dc4702d3f003adf0bbf9e64022ceccbc25bbcaf0fa5c5fc3179c33a",
       -5857317160181743011},
      {"c575f70b7cb1b1194b096f264f74a9060387dc873c4dccd93adea19aaccb76ba9e61874add1fba0151f6d225319e0d4f2d967b246a6b82f277f8abaf4e9a",
       4731949551211495436},
      {"d36ed1500c966a9f5df08adea1c28d63f6e1888ad8a506abe7b5e3a93fbfb4699cc3c0eedad2bfe219c6736a708bb43d32cce3d03f442f",
       7390134824472558361},
  };
  for (const auto& c : cases) {
    auto bytes = from_hex(c.hex);
    // Two hex digits make one byte. If the decoder dropped or added bytes, the hash mismatch below
    // would point at the hasher, so the test stops here first.
    ASSERT_EQ(bytes.size() * 2, c.hex.size());
    EXPECT_EQ(vesk::hash_bytes(bytes.data(), bytes.size()), c.expected) << c.hex;
    // Split at every point, and fed through the typed entries byte by byte.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      vesk::Hasher h;
      // At cut 0 this call has length zero, and at the last cut the next one does. An empty piece
      // must leave the state as it was.
      h.bytes(bytes.data(), cut);
      h.bytes(bytes.data() + cut, bytes.size() - cut);
      ASSERT_EQ(h.finish(), c.expected) << c.hex << " cut " << cut;
    }
    vesk::Hasher h;
    // The one-byte entry must add just its byte, with no width or tag, or this would differ from
    // the bulk result.
    for (unsigned char b : bytes) h.u8(b);
    EXPECT_EQ(h.finish(), c.expected);
  }
}

TEST(Hash, TypedEntriesAreLittleEndianAtTheirWidth) {
  // The expected side: the listed bytes hashed in one call, in the order written.
  auto of_bytes = [](std::initializer_list<unsigned char> b) { return vesk::hash_bytes(std::data(b), b.size()); };
  // The actual side: runs the given feed on a fresh hasher, so no case can carry state into the
  // next one.
  auto of = [](auto feed) {
    vesk::Hasher h;
    feed(h);
    return h.finish();
  };
  EXPECT_EQ(of([](auto& h) { h.u16(0x0102); }), of_bytes({0x02, 0x01}));
  // Negative numbers go in as two's complement at their own width: -2 in 16 bits is 0xfffe, fed as
  // fe ff. Widening to 64 bits first would add six more ff bytes.
  EXPECT_EQ(of([](auto& h) { h.i16(-2); }), of_bytes({0xfe, 0xff}));
  EXPECT_EQ(of([](auto& h) { h.u32(0x01020304); }), of_bytes({4, 3, 2, 1}));
  EXPECT_EQ(of([](auto& h) { h.i32(-1); }), of_bytes({0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(of([](auto& h) { h.i64(-2); }), of_bytes({0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(of([](auto& h) { h.i8(-1); }), of_bytes({0xff}));
  // A bool takes one byte, 0 or 1.
  EXPECT_EQ(of([](auto& h) { h.boolean(false); }), of_bytes({0}));
  // Text is closed by an ff byte instead of being led by a length. That byte never occurs in valid
  // UTF-8, so it can't be mistaken for part of such a text.
  EXPECT_EQ(of([](auto& h) { h.text("ab"); }), of_bytes({'a', 'b', 0xff}));
  EXPECT_EQ(of([](auto& h) { h.text(""); }), of_bytes({0xff}));
  // value() picks the width of the C++ type
  EXPECT_EQ(of([](auto& h) { h.value(std::int16_t{-2}); }), of_bytes({0xfe, 0xff}));
  EXPECT_EQ(of([](auto& h) { h.value(std::uint8_t{7}); }), of_bytes({7}));
  EXPECT_EQ(of([](auto& h) { h.value(true); }), of_bytes({1}));
  EXPECT_EQ(of([](auto& h) { h.value(std::string("ab")); }), of_bytes({'a', 'b', 0xff}));
  // A list starts with its element count as eight little-endian bytes, then the elements at their
  // own width: count 1 and the byte 5 make nine bytes.
  EXPECT_EQ(of([](auto& h) { h.value(std::vector<std::uint8_t>{5}); }), of_bytes({1, 0, 0, 0, 0, 0, 0, 0, 5}));
  // The set is written as 6, 5 but iterates in ascending order, so 5 is fed first and the order of
  // insertion has no effect on the hash.
  EXPECT_EQ(of([](auto& h) { h.value(std::set<std::uint8_t>{6, 5}); }), of_bytes({2, 0, 0, 0, 0, 0, 0, 0, 5, 6}));
  // A pair has a fixed shape, so its two parts follow each other with no count in front.
  EXPECT_EQ(of([](auto& h) { h.value(std::pair<std::uint8_t, bool>{9, true}); }), of_bytes({9, 1}));
  // The index of the held alternative takes eight bytes, and monostate adds nothing after it,
  // which leaves eight zero bytes.
  EXPECT_EQ(of([](auto& h) { h.value(std::variant<std::monostate, bool>{}); }), of_bytes({0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(vesk::structural_hash(vesk::AtomId(3)), of_bytes({3, 0, 0, 0}));
}

// Any mix of typed entries hashes like the concatenation of their bytes.
TEST(Hash, MixedEntriesEqualTheirByteConcatenation) {
  // The starting value is fixed so that a failing round can be repeated. It must not be zero,
  // because the shifts and xors below would then yield zero for ever.
  std::uint64_t state = 0x243F6A8885A308D3ULL;
  auto next = [&state] {
    // The comma operator runs the three steps from left to right, each working on the result of
    // the one before.
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 2000; ++round) {
    vesk::Hasher h;
    std::vector<unsigned char> all;
    // Appends the low n bytes of v, lowest first, to the plain copy of the stream. With v = 0x0102
    // and n = 2 it adds 02 and then 01.
    auto le = [&all](std::uint64_t v, int n) {
      for (int i = 0; i < n; ++i) all.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // Gives 0 to 11 entries. A round with none compares an untouched hasher with the hash of zero
    // bytes.
    const int entries = static_cast<int>(next() % 12);
    for (int e = 0; e < entries; ++e) {
      // The value is drawn before the draw that picks the entry type, so the two come from
      // separate numbers.
      const std::uint64_t v = next();
      switch (next() % 5) {
        // Each case feeds the hasher and the byte copy with the same value at the same width. If
        // the two widths drifted apart, the final comparison would fail for a reason outside the
        // hasher.
        case 0: h.u8(static_cast<std::uint8_t>(v)), le(v, 1); break;
        case 1: h.u16(static_cast<std::uint16_t>(v)), le(v, 2); break;
        case 2: h.u32(static_cast<std::uint32_t>(v)), le(v, 4); break;
        case 3: h.u64(v), le(v, 8); break;
        default: {
          unsigned char buf[13];
          // The remainder by 14 is at most 13, which just fits the buffer. Lengths above 8 make
          // one call span more than a full word, whatever offset the earlier entries left behind.
          const auto n = static_cast<std::size_t>(v % 14);
          for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(next());
          h.bytes(buf, n);
          all.insert(all.end(), buf, buf + n);
        }
      }
    }
    ASSERT_EQ(h.finish(), vesk::hash_bytes(all.data(), all.size())) << "round " << round;
  }
}

TEST(Hash, StructuralStreamLayout) {
  // variant 2, i64 -5, true, text "C", a length-3 list of u32.
  vesk::Hasher h;
  // The stream comes to 39 bytes: 8 for the index, 8 for the number, 1 for the bool, 2 for the
  // text with its closing byte, 8 for the count and 12 for three 4-byte items. Four full words and
  // seven leftover bytes are thus hashed into one fixed value.
  h.variant(2);
  h.i64(-5);
  h.boolean(true);
  h.text("C");
  h.value(std::vector<std::uint32_t>{1, 2, 3});
  EXPECT_EQ(h.finish(), 8837937076086614620);
}

TEST(Hash, StandardTypesFeedTheirStructure) {
  // Returns digest() and not finish(), so two streams are compared before finish() maps one result
  // value onto another.
  auto stream_of = [](auto&& feed) {
    vesk::Hasher h;
    feed(h);
    return h.digest();
  };
  // optional: None = variant 0, Some = variant 1 then payload
  EXPECT_EQ(stream_of([](auto& h) { h.value(std::optional<std::uint8_t>{}); }),
            stream_of([](auto& h) { h.variant(0); }));
  // The payload follows at its own width, one byte here. An empty optional and one holding 0
  // therefore differ both in index and in length.
  EXPECT_EQ(stream_of([](auto& h) { h.value(std::optional<std::uint8_t>{7}); }), stream_of([](auto& h) {
              h.variant(1);
              h.u8(7);
            }));
  // variant: index then alternative
  EXPECT_EQ(stream_of([](auto& h) { h.value(std::variant<bool, std::int64_t>{std::int64_t{9}}); }),
            stream_of([](auto& h) {
              h.variant(1);
              h.i64(9);
            }));
  // A union of exactly one variant writes no index: it hashes like its field.
  EXPECT_EQ(stream_of([](auto& h) { h.value(std::variant<bool>{true}); }), stream_of([](auto& h) { h.boolean(true); }));
  EXPECT_EQ(stream_of([](auto& h) {
              h.value(std::variant<std::pair<bool, std::int64_t>>{std::pair{true, -7}});
            }),
            stream_of([](auto& h) {
              // The pair inside the single alternative adds no marker of its own either, so only
              // its two fields remain in the stream.
              h.boolean(true);
              h.i64(-7);
            }));
  // ids: their u32; boxes: their value
  EXPECT_EQ(stream_of([](auto& h) { h.value(vesk::AtomId(3)); }), stream_of([](auto& h) { h.u32(3); }));
  EXPECT_EQ(stream_of([](auto& h) { h.value(vesk::Box<std::int64_t>(4)); }), stream_of([](auto& h) { h.i64(4); }));
  // strings: bytes then 0xFF, so "ab","c" differs from "a","bc"
  EXPECT_NE(stream_of([](auto& h) {
              // The streams are 61 62 ff 63 ff and 61 ff 62 63 ff. Without the closing bytes both
              // would be 61 62 63 and hash the same.
              h.text("ab");
              h.text("c");
            }),
            stream_of([](auto& h) {
              h.text("a");
              h.text("bc");
            }));
}

// The one-variant rule against CPython 3.11's hash(bytes) under
// PYTHONHASHSEED=0: b"\x01" and struct.pack("<?q", True, -7); a two-variant
// union keeps its index (struct.pack("<Q?", 1, True)).
TEST(Hash, OneVariantUnionMatchesCPython) {
  // Only the byte 01 is hashed here. In the last case below, the same bool as the second of two
  // alternatives is led by the index 1 in eight bytes, which makes nine bytes in all.
  EXPECT_EQ(vesk::structural_hash(std::variant<bool>{true}), 4952851536318644461);
  EXPECT_EQ(vesk::structural_hash(std::variant<std::pair<bool, std::int64_t>>{std::pair{true, -7}}),
            -578085729437149870);
  EXPECT_EQ(vesk::structural_hash(std::variant<std::monostate, bool>{true}), -3952383319916594572);
}

TEST(Hash, MinusOneBecomesMinusTwo) {
  // finish() never returns -1, whatever the digest; check the mapping on the
  // arithmetic directly since finding a -1 digest by search is impractical.
  vesk::Hasher h;
  h.u8(1);
  EXPECT_NE(h.finish(), -1);
  // Recomputes the mapping from the raw digest. finish() and digest() are called repeatedly on one
  // hasher, so the comparison also relies on neither of them changing its state.
  EXPECT_EQ(h.finish(), static_cast<std::int64_t>(h.digest()) == -1 ? -2 : static_cast<std::int64_t>(h.digest()));
}

}  // namespace
