// Runner of recorded single-instruction CPU tests. The files are trusted no further than
// their syntax: every address is reduced to the target's address space and every value to
// its width before use.
#include "cpu/cpu_vectors.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

// ---------------------------------------------------------------------------
// A small JSON reader: objects, arrays, numbers, strings, true/false/null.

struct json_t {
    // Tells which member below holds the value. A BOOL keeps 1 or 0 in num, and a null leaves
    // every member at its default.
    enum kind_t { NUL, BOOL, NUM, STR, ARR, OBJ } kind = NUL;
    double num = 0;
    std::string str;
    std::vector<json_t> arr;
    // A vector keeps the members in file order and does not merge duplicate keys.
    std::vector<std::pair<std::string, json_t>> obj;

    // Returns the first member with this key, or null if it is absent or the value is no object.
    // The pointer refers into this tree and is valid only while the tree is neither changed nor
    // destroyed.
    const json_t *get(const char *key) const
    {
        if (kind != OBJ)
            return nullptr;
        for (const auto &kv : obj)
            if (kv.first == key)
                return &kv.second;
        return nullptr;
    }
    // Drops the fraction of a number. Every other kind, BOOL included, gives the fallback.
    long as_int(long fallback = 0) const { return kind == NUM ? (long)num : fallback; }
};

// Recursive descent over a buffer that the parser does not own, so the text must outlive it. p_
// only moves forward; after a failure it stays where parsing stopped, and the output may be partly
// filled.
class json_parser {
  public:
    json_parser(const char *p, const char *end) : p_(p), end_(end) {}

    // Expects a fresh json_t, because members and elements are appended and a null does not reset
    // kind. It reads one value and leaves any text after it unread.
    bool parse(json_t &out, int depth = 0)
    {
        // Bounds the recursion, so deeply nested brackets fail instead of using up the stack. The
        // outermost value has depth 0.
        if (depth > 64)
            return false;
        skip_ws();
        if (p_ >= end_)
            return false;
        switch (*p_) {
        case '{': {
            ++p_;
            out.kind = json_t::OBJ;
            skip_ws();
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                return true;
            }
            // Each round needs a key, so a comma right before the closing brace fails in
            // parse_string.
            for (;;) {
                std::string key;
                skip_ws();
                if (!parse_string(key))
                    return false;
                skip_ws();
                if (p_ >= end_ || *p_ != ':')
                    return false;
                ++p_;
                // The member is added first and its value parsed in place, which avoids copying a
                // subtree. The reference from back() stays valid because the recursive call grows
                // only the child's own vectors.
                out.obj.emplace_back(std::move(key), json_t{});
                if (!parse(out.obj.back().second, depth + 1))
                    return false;
                skip_ws();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < end_ && *p_ == '}') {
                    ++p_;
                    return true;
                }
                return false;
            }
        }
        case '[': {
            ++p_;
            out.kind = json_t::ARR;
            skip_ws();
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                return true;
            }
            for (;;) {
                // As with objects, the element is parsed in place. After a comma a value must
                // follow: in "[1,]" the bracket reaches the number case, where strtod converts
                // nothing.
                out.arr.emplace_back();
                if (!parse(out.arr.back(), depth + 1))
                    return false;
                skip_ws();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < end_ && *p_ == ']') {
                    ++p_;
                    return true;
                }
                return false;
            }
        }
        case '"':
            out.kind = json_t::STR;
            return parse_string(out.str);
        case 't':
            out.kind = json_t::BOOL;
            out.num = 1;
            return literal("true");
        case 'f':
            out.kind = json_t::BOOL;
            return literal("false");
        case 'n':
            // No kind is set here, since a fresh json_t already is NUL.
            return literal("null");
        default: {
            char *e = nullptr;
            // strtod needs a terminated string, while the buffer is bounded only by end_, so up to
            // 64 characters are copied. For "12,3" it stops at the comma, and p_ advances by 2.
            std::string tmp(p_, (size_t)std::min<ptrdiff_t>(end_ - p_, 64));
            out.num = strtod(tmp.c_str(), &e);
            if (e == tmp.c_str())
                return false;
            out.kind = json_t::NUM;
            p_ += e - tmp.c_str();
            return true;
        }
        }
    }

  private:
    void skip_ws()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    // Checks the remaining length before comparing, so a literal cut off by the end of the buffer
    // fails without reading beyond it.
    bool literal(const char *s)
    {
        const size_t n = strlen(s);
        if ((size_t)(end_ - p_) < n || memcmp(p_, s, n))
            return false;
        p_ += n;
        return true;
    }
    // Starts on the opening quote and ends just after the closing one, appending the characters
    // between them to s.
    bool parse_string(std::string &s)
    {
        if (p_ >= end_ || *p_ != '"')
            return false;
        ++p_;
        while (p_ < end_ && *p_ != '"') {
            if (*p_ == '\\') {
                if (++p_ >= end_)
                    return false;
                switch (*p_) {
                case 'n': s += '\n'; break;
                case 't': s += '\t'; break;
                case 'r': s += '\r'; break;
                case 'b': s += '\b'; break;
                case 'f': s += '\f'; break;
                case 'u':
                    // p_ is on the 'u', so five characters must remain: the 'u' and four digits.
                    // Moving by 4 stops on the last digit, and the shared ++p_ below steps past
                    // it.
                    if (end_ - p_ < 5)
                        return false;
                    s += '?'; // names only; no need to decode
                    p_ += 4;
                    break;
                // Covers the escaped quote, backslash and slash, which stand for themselves.
                default: s += *p_; break;
                }
                ++p_;
            } else {
                s += *p_++;
            }
        }
        // The text ended before the closing quote.
        if (p_ >= end_)
            return false;
        ++p_;
        return true;
    }

    const char *p_;
    const char *end_;
};

bool read_file(const std::string &path, std::string &data)
{
    gzFile f = gzopen(path.c_str(), "rb"); // reads plain files as they are
    if (!f)
        return false;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof(buf))) > 0)
        data.append(buf, (size_t)n);
    // gzread returns 0 at the end of the data and a negative number on an error. After an error
    // the data may already hold a part of the file, so callers must check the result.
    const bool ok = n == 0;
    gzclose(f);
    return ok;
}

// The text buffer is local, which works because the tree holds its own copies of all strings.
bool parse_json_file(const std::string &path, json_t &out)
{
    std::string data;
    if (!read_file(path, data))
        return false;
    json_parser p(data.data(), data.data() + data.size());
    return p.parse(out);
}

// ---------------------------------------------------------------------------
// Tests

constexpr const char *REG_NAMES[14] = {"ax", "bx", "cx", "dx", "cs", "ss", "ds",
                                       "es", "sp", "bp", "si", "di", "ip", "flags"};

// Maps an index to a register in the order of REG_NAMES; the two lists must stay in step. is_gpr,
// the known differences and the flags test in run_file rely on the same numbers: 4 to 7 are
// segment registers, 8 is SP, 13 is FLAGS. The index is not checked.
uint16_t &reg_ref(vec_regs_t &r, int i)
{
    uint16_t *p[14] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.cs, &r.ss, &r.ds, &r.es, &r.sp, &r.bp, &r.si, &r.di, &r.ip, &r.flags};
    return *p[i];
}

// Overwrites only the registers that are present and leaves the others alone, which run_file uses
// to carry initial values over into the expected state.
void read_regs(const json_t *j, vec_regs_t &r)
{
    if (!j)
        return;
    for (int i = 0; i < 14; i++)
        if (const json_t *v = j->get(REG_NAMES[i]))
            reg_ref(r, i) = (uint16_t)v->as_int();
}

struct ram_byte_t {
    uint32_t addr;
    uint8_t val;
};

// Appends [address, value] pairs and skips entries of another shape. The mask keeps an address
// usable as an index into RAM: with mask FFFFFh, 100005h becomes 00005h.
void read_ram(const json_t *j, uint32_t mask, std::vector<ram_byte_t> &out)
{
    if (!j || j->kind != json_t::ARR)
        return;
    for (const json_t &e : j->arr)
        if (e.kind == json_t::ARR && e.arr.size() == 2)
            out.push_back({(uint32_t)e.arr[0].as_int() & mask, (uint8_t)e.arr[1].as_int()});
}

// The segment overrides, LOCK and the two repeat prefixes.
bool is_prefix(uint8_t b) { return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3; }

// Opcodes whose ModRM bits 5-3 select the operation, so the opcode byte alone does not identify
// the instruction.
bool is_group(uint8_t op)
{
    return (op >= 0x80 && op <= 0x83) || op == 0x8F || op == 0xC0 || op == 0xC1 || op == 0xC6 || op == 0xC7 ||
           (op >= 0xD0 && op <= 0xD3) ||
           op == 0xF6 || op == 0xF7 || op == 0xFE || op == 0xFF;
}

struct test_t {
    std::string name;
    std::vector<uint8_t> bytes;
    vec_regs_t initial{}, final_regs{};
    // initial_ram is written before the run; final_ram lists the bytes to compare after it.
    std::vector<ram_byte_t> initial_ram, final_ram;
    std::vector<uint8_t> queue;
    // Decoded: opcode after the prefixes, its ModRM byte (if any) and the prefixes.
    int opcode = -1, modrm = -1;
    bool rep = false;
    int exception = -1; // vector the recording raised, -1 for none
    std::string key; // "F6.7" for group opcodes, "F6" otherwise
};

// Needs t.bytes filled. F3 F6 3E sets rep, opcode F6 and modrm 3E, whose bits 5-3 are 7, so the
// key is "F6.7". With no byte after the prefixes, opcode stays -1 and the key stays empty.
void decode(test_t &t)
{
    size_t i = 0;
    while (i < t.bytes.size() && is_prefix(t.bytes[i])) {
        if (t.bytes[i] == 0xF2 || t.bytes[i] == 0xF3)
            t.rep = true;
        i++;
    }
    if (i >= t.bytes.size())
        return;
    t.opcode = t.bytes[i];
    // Takes the next byte whether or not the opcode has a ModRM byte, so it can also be an
    // immediate. The entry for D4 depends on this to recognise AAM 0.
    if (i + 1 < t.bytes.size())
        t.modrm = t.bytes[i + 1];
    char k[8];
    if (is_group((uint8_t)t.opcode) && t.modrm >= 0)
        snprintf(k, sizeof(k), "%02X.%d", t.opcode, (t.modrm >> 3) & 7);
    else
        snprintf(k, sizeof(k), "%02X", t.opcode);
    t.key = k;
}

// Flag masks of metadata.json: undefined flags of an opcode (and ModRM reg of a group).
struct metadata_t {
    std::map<std::string, uint16_t> masks;
    uint16_t mask(const std::string &key) const
    {
        // An opcode without an entry gets FFFFh, so all its flags are compared.
        auto it = masks.find(key);
        return it == masks.end() ? 0xFFFF : it->second;
    }
};

// A missing or unreadable file leaves the masks as they are, so with a new metadata_t every flag
// is compared. The mask of a group member is stored as opcode, dot and reg, the same form that
// decode builds.
void load_metadata(const std::string &path, metadata_t &m)
{
    json_t j;
    if (!parse_json_file(path, j))
        return;
    const json_t *ops = j.get("opcodes");
    if (!ops || ops->kind != json_t::OBJ)
        return;
    for (const auto &op : ops->obj) {
        // A flags-mask that is not a number falls back to FFFFh, which hides no flag.
        if (const json_t *fm = op.second.get("flags-mask"))
            m.masks[op.first] = (uint16_t)fm->as_int(0xFFFF);
        if (const json_t *regs = op.second.get("reg"); regs && regs->kind == json_t::OBJ)
            for (const auto &r : regs->obj)
                if (const json_t *fm = r.second.get("flags-mask"))
                    m.masks[op.first + "." + r.first] = (uint16_t)fm->as_int(0xFFFF);
    }
}

// One field that did not match.
struct mismatch_t {
    int reg = -1;      // index into REG_NAMES, or -1 for a RAM byte
    uint32_t addr = 0; // RAM byte
    uint32_t expected = 0, actual = 0;
};

struct result_t {
    std::vector<mismatch_t> mismatches;
};

// ---------------------------------------------------------------------------
// Known differences: behaviour that the design prescribes where the recording differs.
// Each covers one opcode form and only the fields named; a failure counts as a known
// difference only when every mismatch is covered.

struct known_diff_t {
    const char *keys; // opcode keys, space separated
    const char *field;
    const char *reason;
    // Judges one mismatch at a time, after the key has matched. flag_mask has a 1 for each defined
    // flag.
    bool (*covers)(const test_t &t, const mismatch_t &m, uint16_t flag_mask);
};

// Compares whole space-separated words by length and content, so the key "D1" does not match
// "D1.6".
bool has_key(const char *keys, const std::string &key)
{
    const char *p = keys;
    while (*p) {
        const char *e = strchr(p, ' ');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        if (n == key.size() && !memcmp(p, key.data(), n))
            return true;
        if (!e)
            break;
        p = e + 1;
    }
    return false;
}

// AX, BX, CX, DX, SP, BP, SI, DI.
bool is_gpr(int reg) { return (reg >= 0 && reg <= 3) || (reg >= 8 && reg <= 11); }
// Both helpers give -1 if no byte follows the opcode, which fails the tests for mod 3 and for reg
// 4 and up. Mod 3 means a register operand.
int modrm_mod(const test_t &t) { return t.modrm >= 0 ? (t.modrm >> 6) : -1; }
int modrm_reg(const test_t &t) { return t.modrm >= 0 ? ((t.modrm >> 3) & 7) : -1; }

// The FLAGS word pushed by a divide error: final SS:SP + 4.
bool is_pushed_flags(const test_t &t, const mismatch_t &m, uint16_t flag_mask, uint32_t addr_mask)
{
    if (m.reg >= 0)
        return false;
    // The exception pushes FLAGS, CS and IP in that order, so FLAGS ends up 4 above the final SP.
    // The offset wraps at 16 bits before the segment is added: SS 1000h with SP 00FAh gives
    // 100FEh, and SP FFFEh gives offset 0002h.
    const uint32_t a = ((uint32_t)t.final_regs.ss << 4) + (uint16_t)(t.final_regs.sp + 4);
    const uint16_t undefined = (uint16_t)~flag_mask;
    // The low byte of FLAGS comes first in memory, the high byte after it. Only undefined bits may
    // differ: with flag_mask FFEFh, 56h against 46h is covered because they differ in bit 4 alone.
    if ((m.addr & addr_mask) == (a & addr_mask))
        return ((m.expected ^ m.actual) & ~undefined & 0xFF) == 0;
    if ((m.addr & addr_mask) == ((a + 1) & addr_mask))
        return ((m.expected ^ m.actual) & ~(undefined >> 8) & 0xFF) == 0;
    return false;
}

const known_diff_t known_diffs[] = {
    {"D0.6 D1.6 D2.6 D3.6", "destination",
     "ModRM reg 6 of the shift group is an alias of SHL; the 8086 sets the operand to all ones",
     [](const test_t &t, const mismatch_t &m, uint16_t) { return m.reg < 0 || is_gpr(m.reg); }},
    {"FF.7", "sp, stack",
     "FF /7 does nothing and takes no cycles; the 8086 pushes the operand as FF /6 does",
     [](const test_t &t, const mismatch_t &m, uint16_t) { return m.reg < 0 || m.reg == 8; }},
    {"F6.6 F6.7 F7.6 F7.7", "pushed FLAGS",
     "DIV and IDIV leave FLAGS unchanged, so a divide error pushes the flags from before the instruction; "
     "the 8086 has already changed the undefined flags",
     [](const test_t &t, const mismatch_t &m, uint16_t mask) { return is_pushed_flags(t, m, mask, 0xFFFFF); }},
    {"F6.4 F6.5 F6.6 F6.7 F7.4 F7.5 F7.6 F7.7", "result (REP prefix)",
     "a REP prefix before any instruction but a string instruction is dropped and the instruction runs "
     "unchanged; the 8086 negates the product or quotient",
     [](const test_t &t, const mismatch_t &m, uint16_t) { return t.rep; }},
    {"D4", "ZF, SF, PF and pushed FLAGS (AAM 0)",
     "AAM with an immediate of 0 raises the divide error with FLAGS unchanged; the 8086 has already set ZF, SF "
     "and PF",
     [](const test_t &t, const mismatch_t &m, uint16_t mask) {
         // 00C4h is PF (bit 2), ZF (bit 6) and SF (bit 7), and modrm holds the immediate of AAM
         // here. Taking the three bits out of the mask makes is_pushed_flags treat them as
         // undefined in the pushed word as well.
         return t.modrm == 0 && ((m.reg == 13 && ((m.expected ^ m.actual) & ~0x00C4u & mask) == 0) ||
                                 is_pushed_flags(t, m, (uint16_t)(mask & ~0x00C4u), 0xFFFFF));
     }},
    {"FF.6", "pushed value (PUSH SP)",
     "PUSH r/m reads its operand before SP moves, so FF /6 with SP pushes SP from before the push; the 8086 "
     "pushes the decremented SP",
     [](const test_t &t, const mismatch_t &m, uint16_t) { return t.modrm == 0xF4 && m.reg < 0; }},
    {"8C", "destination (ModRM reg 4-7)",
     "MOV r/m,Sreg with ModRM reg 4-7 stores nothing; the 8086 stores the segment register reg & 3",
     [](const test_t &t, const mismatch_t &m, uint16_t) { return modrm_reg(t) >= 4 && (m.reg < 0 || is_gpr(m.reg)); }},
    {"8E", "segment register (ModRM reg 4-7)",
     "MOV Sreg,r/m with ModRM reg 4-7 loads nothing; the 8086 loads the segment register reg & 3",
     [](const test_t &t, const mismatch_t &m, uint16_t) { return modrm_reg(t) >= 4 && m.reg >= 4 && m.reg <= 7; }},
    {"8D C4 C5", "destination (register operand)",
     "LEA, LES and LDS with a register operand use the offset of the last memory operand",
     [](const test_t &t, const mismatch_t &m, uint16_t) { return modrm_mod(t) == 3; }},
    {"FF.3 FF.5", "target (register operand)",
     "far CALL and JMP through a register operand use the address of the last memory operand",
     [](const test_t &t, const mismatch_t &m, uint16_t) { return modrm_mod(t) == 3; }},
    {"01 03 09 0B 11 13 19 1B 21 23 29 2B 31 33 39 3B", "#GP (word at offset FFFFh)",
     "the two-operand ALU forms make no segment limit check, so a word operand at offset FFFFh is accessed; "
     "the 286 raises exception 13",
     [](const test_t &t, const mismatch_t &, uint16_t) { return t.exception == 13; }},
    {"C1.0 C1.1 C1.2 C1.3 C1.4 C1.5 C1.6 C1.7 D1.0 D1.1 D1.2 D1.3 D1.4 D1.5 D1.6 D1.7 D3.0 D3.1 D3.2 D3.3 D3.4 "
     "D3.5 D3.6 D3.7",
     "#GP (word at offset FFFFh)",
     "the shift and rotate group makes no segment limit check (the null-segment test is its only segment test), "
     "so a word operand at offset FFFFh is accessed; the 286 raises exception 13",
     [](const test_t &t, const mismatch_t &, uint16_t) { return t.exception == 13; }},
    {"07 17 1F 61 6D 6F 87 8E 8F.0 A5 A7 AB AD AF C5 C7.0 C9", "#GP (word at offset FFFFh)",
     "these forms make no segment limit check, so a word at offset FFFFh is accessed; the 286 raises "
     "exception 13",
     [](const test_t &t, const mismatch_t &, uint16_t) { return t.exception == 13; }},
    {"8C 8E 8F.1 8F.2 8F.3 8F.4 8F.5 8F.6 8F.7", "#UD (ModRM reg without a register)",
     "8C with reg 4/5 stores FS or GS, 8E with reg 4/5 loads FS or GS and 8F pops with any reg; the 286 raises "
     "invalid opcode",
     [](const test_t &t, const mismatch_t &, uint16_t) { return t.exception == 6; }},
    {"81.0 81.1 81.2 81.3 81.4 81.5 81.6 81.7 83.0 83.1 83.2 83.3 83.4 83.5 83.6 83.7 85 69 6B F7.0 F7.1 F7.2 "
     "F7.3 F7.4 F7.5 F7.6 F7.7",
     "#GP (word at offset FFFFh)",
     "group 1, TEST, IMUL and group 3 word forms make no segment limit check, so a word operand at offset "
     "FFFFh is accessed; the 286 raises exception 13",
     [](const test_t &t, const mismatch_t &, uint16_t) { return t.exception == 13 && t.bytes.size() <= 11; }},
    {"81.0 81.1 81.2 81.3 81.4 81.5 81.6 81.7 F7.0 F7.1", "#GP (instruction over 10 bytes)",
     "instructions have no length limit, so prefixes, displacement and immediate beyond 10 bytes run; the "
     "286 raises exception 13",
     [](const test_t &t, const mismatch_t &, uint16_t) { return t.exception == 13 && t.bytes.size() > 11; }},
    {"62 C2 C3 FF.0 FF.1 FF.2 FF.3 FF.4 FF.5 FF.6", "#GP (word at offset FFFFh)",
     "near transfers, BOUND and group FF make no segment limit check, so a word operand or stack slot at "
     "offset FFFFh is accessed; the 286 raises exception 13",
     [](const test_t &t, const mismatch_t &, uint16_t) { return t.exception == 13; }},
    {"CA CB", "selector slot at SP+2",
     "a real-mode far return reads the selector at SP+2 without a wrap at 64 KB; the 286 wraps the stack "
     "offset",
     [](const test_t &t, const mismatch_t &, uint16_t) { return t.initial.sp >= 0xFFFD; }},
    {"D8 D9 DA DB DC DD DE DF", "#GP (operand at offset FFFFh)",
     "without a coprocessor an escape instruction consumes its operand's address bytes and accesses nothing; "
     "the 286 raises exception 13 for an operand beyond the segment limit",
     [](const test_t &t, const mismatch_t &, uint16_t) { return t.exception == 13; }},
    {"A6 A7 AE AF", "ZF (REP with CX = 0)",
     "REPE/REPNE CMPS and SCAS with CX = 0 set ZF to the prefix's condition; the 8086 leaves FLAGS alone",
     [](const test_t &t, const mismatch_t &m, uint16_t) {
         // Accepts a difference in bit 6, ZF, alone. The values in a mismatch are unmasked, so a
         // difference in any other bit, even an undefined one, rules this entry out.
         return t.rep && t.initial.cx == 0 && m.reg == 13 && ((m.expected ^ m.actual) & ~0x40u) == 0;
     }},
};

// run is the sum of the other three; tests skipped for lack of an initial or final state are not
// counted.
struct file_stats_t {
    long run = 0, passed = 0, known = 0, failed = 0;
};

void print_regs(FILE *out, const char *label, const vec_regs_t &r)
{
    fprintf(out, "    %-9s", label);
    // reg_ref needs a modifiable struct, hence the copy.
    vec_regs_t c = r;
    for (int i = 0; i < 14; i++)
        fprintf(out, " %s=%04X", REG_NAMES[i], reg_ref(c, i));
    fprintf(out, "\n");
}

// actual_ram must hold one entry for each entry of t.final_ram in the same order, as both are read
// with one index.
void print_failure(FILE *out, const std::string &file, const test_t &t, const vec_regs_t &actual,
                   const result_t &res, const std::vector<ram_byte_t> &actual_ram)
{
    fprintf(out, "  FAIL %s: \"%s\" bytes", file.c_str(), t.name.c_str());
    for (uint8_t b : t.bytes)
        fprintf(out, " %02X", b);
    fprintf(out, "\n");
    print_regs(out, "initial", t.initial);
    print_regs(out, "expected", t.final_regs);
    print_regs(out, "actual", actual);
    fprintf(out, "    ram (addr expected actual):");
    for (size_t i = 0; i < t.final_ram.size(); i++)
        fprintf(out, " %05X:%02X/%02X", t.final_ram[i].addr, t.final_ram[i].val, actual_ram[i].val);
    fprintf(out, "\n    mismatches:");
    for (const auto &m : res.mismatches) {
        if (m.reg >= 0)
            fprintf(out, " %s(%04X!=%04X)", REG_NAMES[m.reg], m.expected, m.actual);
        else
            fprintf(out, " [%05X](%02X!=%02X)", m.addr, m.expected, m.actual);
    }
    fprintf(out, "\n");
}

// Returns false only if the file cannot be read or is not a JSON array. Failing tests show up in
// st alone, so a caller has to look at both.
bool run_file(const vec_target_t &target, const std::string &path, const metadata_t &meta, uint8_t *ram,
              FILE *out, file_stats_t &st)
{
    json_t j;
    if (!parse_json_file(path, j) || j.kind != json_t::ARR) {
        fprintf(out, "%s: cannot read or parse\n", path.c_str());
        return false;
    }
    // Works as an address mask only if ram_size is a power of two: 100000h gives FFFFFh.
    const uint32_t mask = target.ram_size - 1;
    const std::string fname = std::filesystem::path(path).filename().string();
    // Only the first failure of a file is printed in full; later ones are just counted.
    bool first_failure = true;
    for (const json_t &jt : j.arr) {
        test_t t;
        if (const json_t *n = jt.get("name"))
            t.name = n->str;
        if (const json_t *b = jt.get("bytes"); b && b->kind == json_t::ARR)
            for (const json_t &e : b->arr)
                t.bytes.push_back((uint8_t)e.as_int());
        const json_t *ini = jt.get("initial");
        const json_t *fin = jt.get("final");
        if (!ini || !fin)
            continue;
        if (const json_t *ex = jt.get("exception"))
            if (const json_t *num = ex->get("number"))
                t.exception = (int)num->as_int(-1);
        read_regs(ini->get("regs"), t.initial);
        // A register that the final state does not list is expected to keep its initial value.
        t.final_regs = t.initial;
        read_regs(fin->get("regs"), t.final_regs);
        read_ram(ini->get("ram"), mask, t.initial_ram);
        read_ram(fin->get("ram"), mask, t.final_ram);
        if (const json_t *q = ini->get("queue"); q && q->kind == json_t::ARR)
            for (const json_t &e : q->arr)
                if (t.queue.size() < 8)
                    t.queue.push_back((uint8_t)e.as_int());
        decode(t);

        // Clears what the previous test left in the shared RAM. This has to come before the
        // initial bytes are written, and both before the target loads its state and steps.
        memset(ram, 0, target.ram_size);
        for (const auto &b : t.initial_ram)
            ram[b.addr] = b.val;
        target.load(t.initial, t.queue.data(), (int)t.queue.size());
        target.step();
        // A REP prefix may end its pass at the instruction's own bytes (restart, or a dropped
        // prefix): the recording ends after the whole instruction.
        if (t.rep) {
            vec_regs_t r;
            // Steps on while CS is unchanged and IP is within the instruction. The unsigned
            // difference also catches a backward move: from 0100h with 2 bytes, 0101h continues,
            // while 0102h and 00FEh (difference FFFEh) stop. The guard ends a loop that would
            // never leave; its 131072 passes exceed the largest CX, 65535.
            for (int guard = 0; guard < 0x20000; guard++) {
                target.store(r);
                if (r.cs != t.initial.cs || (uint16_t)(r.ip - t.initial.ip) >= t.bytes.size())
                    break;
                target.step();
            }
        }
        vec_regs_t actual;
        target.store(actual);

        result_t res;
        const uint16_t fmask = meta.mask(t.key);
        for (int i = 0; i < 14; i++) {
            uint16_t e = reg_ref(t.final_regs, i), a = reg_ref(actual, i);
            // Undefined flags are masked out on both sides for the comparison only. The mismatch
            // below keeps the full words, so the covers functions must apply the mask themselves
            // where it matters.
            if (i == 13) {
                e &= fmask;
                a &= fmask;
            }
            if (e != a)
                res.mismatches.push_back({i, 0, reg_ref(t.final_regs, i), reg_ref(actual, i)});
        }
        // Only addresses listed in the final state are compared. Every one is recorded, matching
        // or not, to keep the list aligned with t.final_ram for print_failure.
        std::vector<ram_byte_t> actual_ram;
        for (const auto &b : t.final_ram) {
            actual_ram.push_back({b.addr, ram[b.addr]});
            if (ram[b.addr] != b.val)
                res.mismatches.push_back({-1, b.addr, b.val, ram[b.addr]});
        }

        st.run++;
        if (res.mismatches.empty()) {
            st.passed++;
            continue;
        }
        bool all_known = true;
        for (const auto &m : res.mismatches) {
            bool covered = false;
            // Any entry with the right key may cover a mismatch, so the order of the table does
            // not matter, and two mismatches of one test may be covered by different entries.
            for (const auto &kd : known_diffs)
                if (has_key(kd.keys, t.key) && kd.covers(t, m, fmask)) {
                    covered = true;
                    break;
                }
            if (!covered) {
                all_known = false;
                break;
            }
        }
        if (all_known) {
            st.known++;
            continue;
        }
        st.failed++;
        if (first_failure) {
            first_failure = false;
            print_failure(out, fname, t, actual, res, actual_ram);
        }
    }
    return true;
}

// Expands a directory, without its subdirectories, into its test files. Any other path is passed
// on unchecked, so a path that does not exist is later counted as a bad file.
void collect(const std::string &path, std::vector<std::string> &files)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        std::vector<std::string> found;
        for (const auto &e : fs::directory_iterator(path, ec)) {
            const std::string n = e.path().filename().string();
            if (n == "metadata.json")
                continue;
            // The size test leaves out a file named just ".json".
            if ((n.size() > 5 && n.ends_with(".json")) || n.ends_with(".json.gz"))
                found.push_back(e.path().string());
        }
        // The iteration order of a directory is unspecified; sorting gives the same report order
        // on each run.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    } else {
        files.push_back(path);
    }
}

} // namespace

// Adds to the counts already in report, so the caller supplies it cleared or accumulates over
// several calls. The result tells only whether all files could be read; failed tests are found in
// report.failed.
bool cpu_vectors_run(const vec_target_t &target, const std::vector<std::string> &paths, FILE *out,
                     vec_report_t &report)
{
    std::vector<std::string> files;
    for (const auto &p : paths)
        collect(p, files);
    auto ram = std::make_unique<uint8_t[]>(target.ram_size);
    // Called once for all files, before any load or step. The RAM is freed when this function
    // returns, so the target must not use the pointer after that.
    target.prepare(ram.get(), target.ram_size);

    std::map<std::string, metadata_t> metas;
    for (const auto &f : files) {
        const std::string dir = std::filesystem::path(f).parent_path().string();
        // Metadata is loaded once per directory. The entry is created before loading, so a
        // directory without metadata.json is not tried again for its next file.
        auto it = metas.find(dir);
        if (it == metas.end()) {
            it = metas.emplace(dir, metadata_t{}).first;
            // A bare file name such as "F6.json" has an empty parent path, which is read as the
            // current directory.
            load_metadata((dir.empty() ? std::string(".") : dir) + "/metadata.json", it->second);
        }
        file_stats_t st;
        report.files++;
        // A bad file adds no test counts and gets no per_file entry, but the run goes on with the
        // next file.
        if (!run_file(target, f, it->second, ram.get(), out, st)) {
            report.bad_files++;
            continue;
        }
        const std::string name = std::filesystem::path(f).filename().string();
        fprintf(out, "%-16s %4ld run %4ld passed %4ld known%s\n", name.c_str(), st.run, st.passed, st.known,
                st.failed ? "  FAILED" : "");
        report.passed += st.passed;
        report.failed += st.failed;
        report.known += st.known;
        report.per_file.push_back({name, st.run, st.passed, st.known});
    }
    fprintf(out, "known differences (counted apart): %ld\n", report.known);
    // Prints the whole table, whether or not an entry was used in this run.
    for (const auto &kd : known_diffs)
        fprintf(out, "  %-40s %-32s %s\n", kd.keys, kd.field, kd.reason);
    fprintf(out, "%ld passed, %ld failed\n", report.passed, report.failed);
    return report.bad_files == 0;
}

// Reads test inputs without running them and appends them to out. ram_mask must fit the caller's
// memory, as every address is reduced by it. An array without usable cases still returns true.
bool cpu_vectors_read_cases(const std::string &path, uint32_t ram_mask, size_t max_cases, std::vector<vec_case_t> &out)
{
    json_t j;
    if (!parse_json_file(path, j) || j.kind != json_t::ARR)
        return false;
    for (const json_t &jt : j.arr) {
        // A max_cases of 0 means no limit. The limit applies to the size of out, so cases already
        // in it count as well.
        if (max_cases && out.size() >= max_cases)
            break;
        // Only the initial state is required; a case without a final state is accepted here,
        // unlike in run_file.
        const json_t *ini = jt.get("initial");
        if (!ini)
            continue;
        vec_case_t c;
        if (const json_t *n = jt.get("name"))
            c.name = n->str;
        if (const json_t *b = jt.get("bytes"); b && b->kind == json_t::ARR)
            for (const json_t &e : b->arr)
                c.bytes.push_back((uint8_t)e.as_int());
        read_regs(ini->get("regs"), c.initial);
        std::vector<ram_byte_t> ram;
        read_ram(ini->get("ram"), ram_mask, ram);
        for (const ram_byte_t &b : ram)
            c.ram.emplace_back(b.addr, b.val);
        out.push_back(std::move(c));
    }
    return true;
}
