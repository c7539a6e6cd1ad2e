// The open-folder state image: the folder's criteria model, its full definition (fields with their
// default texts, application groups with their fields, alias tables, applications and restriction
// texts, the field maps) and each criterion's choices and segments. A restore builds every record
// aside and installs the folder only when the whole image has been read.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kelcsvstatep.h"

namespace {

// Type letters whose default values are texts. kMaskDefaults is tested as a bit of id_info.mask:
// 0x6 & 0x2 is nonzero, so defaults are present, while 0x4 & 0x2 is 0.
constexpr uint8_t kFieldString = 'S', kFieldText = 'T';
constexpr uint32_t kMaskDefaults = 0x2;

// Keeps only whether a pointer was set, as 1 or null, in a copy about to be written. The reading
// side uses the same value 1 as a mark for a part still to be read.
template <class T>
void Flag(T*& p) {
    p = p != nullptr ? reinterpret_cast<T*>(uintptr_t{1}) : nullptr;
}

template <size_t N>
void Terminate(char (&a)[N]) {
    a[N - 1] = '\0';
}

// Operators that take two values. Both the writer and the reader ask this before handling a second
// default text, so a new two-valued operator has to be added here.
bool Between(ZabOps op) {
    return op == CSV_OP_BETWEEN || op == CSV_OP_NOT_BETWEEN;
}

// Fields whose values are texts (a string, or the text of a full-text condition).
bool TextValued(uint8_t type) {
    return type == kFieldString || type == kFieldText;
}

// Used on both sides of the image. It depends only on the type and mask, which survive the raw
// copy, so the reader reaches the same answer as the writer did.
bool HasDefaults(const ZabFieldInfo& f) {
    return TextValued(f.type) && (f.id_info.mask & kMaskDefaults) != 0;
}

// ---- Writing ----

void PutAliases(CsStateBody& b, const ZabField* table, ZabIndex n) {
    // Nothing is written for a missing or empty table. GetAliases mirrors this: it reads nothing
    // when the flag is null or the count is 0.
    if (table == nullptr || n == 0) return;
    for (ZabIndex k = 0; k < n; ++k) {
        ZabField c = table[k];
        Flag(c.str);
        b.Copy(c);
    }
    // The texts follow as a block after all records, in table order, because the reader learns
    // from the records' pointer words which texts to expect.
    for (ZabIndex k = 0; k < n; ++k) b.Text(table[k].str);
}

// Puts the folder into the body in the order that CsvRestoreFolder, ReadDefinition and
// ReadCriteria take it out. It returns false, and the save gives 0, when the model or definition
// is missing or NumCrit is out of range.
bool Body(_CommonServerInternalFolder* f, CsStateBody& b) {
    CsvFolder* cf = f->pCsvFolder;
    ZabFolder* z = f->pZabFolder;
    if (cf == nullptr || z == nullptr || cf->NumCrit < 0 || cf->NumCrit > CSV_MAX_CRITS) return false;
    b.Num(static_cast<uint8_t>(f->Open));
    CsvFolder c = *cf;
    Flag(c.pUserData);
    Flag(c.Reserved);
    // Covers the whole Crit array and not just the first NumCrit entries, because the folder
    // record is copied as one block and would otherwise carry addresses from the unused entries.
    for (CsvCrit& k : c.Crit) {
        Flag(k.ppChoices);
        Flag(k.pSegments);
        Flag(k.pSearchValue[0]);
        Flag(k.pSearchValue[1]);
        Flag(k.pSearchSegment);
        Flag(k.pUserData);
        Flag(k.Reserved);
    }
    b.Copy(c);
    ZabFolder zc = *z;
    Flag(zc.flds);
    Flag(zc.appl_grps);
    Flag(zc.appl_flds);
    b.Copy(zc);
    for (ZabIndex k = 0; z->flds != nullptr && k < z->flds_num; ++k) {
        ZabFieldInfo fc = z->flds[k];
        // Only text-valued fields keep pointers in def_value. For other types the words are the
        // default value itself and have to reach the image unchanged.
        if (TextValued(fc.type)) {
            Flag(fc.id_info.def_value[0].str);
            Flag(fc.id_info.def_value[1].str);
        }
        b.Copy(fc);
    }
    for (ZabIndex k = 0; z->flds != nullptr && k < z->flds_num; ++k) {
        const ZabFieldInfo& fi = z->flds[k];
        // A second text is written only behind a first one. A between condition with both gives
        // two texts, an equality one, and a field whose first text is null gives none, whatever
        // the second holds.
        if (!HasDefaults(fi) || fi.id_info.def_value[0].str == nullptr) continue;
        b.Text(fi.id_info.def_value[0].str);
        if (Between(fi.id_info.def_op)) b.Text(fi.id_info.def_value[1].str);
    }
    // All group records come before any group's parts, so the reader can set up the complete array
    // first and then fill the groups one after another.
    for (ZabIndex g = 0; z->appl_grps != nullptr && g < z->appl_grp_num; ++g) {
        ZabApplGroup gc = z->appl_grps[g];
        Flag(gc.flds);
        Flag(gc.appls);
        Flag(gc.id_info.q_restrict);
        b.Copy(gc);
    }
    for (ZabIndex g = 0; z->appl_grps != nullptr && g < z->appl_grp_num; ++g) {
        const ZabApplGroup& grp = z->appl_grps[g];
        // The parts of a group follow in a set order: field records, alias tables field by field
        // with internal before external, application records, application texts, and last the
        // restriction text.
        for (ZabIndex k = 0; grp.flds != nullptr && k < grp.flds_num; ++k) {
            ZabFieldFixedInfo fc = grp.flds[k];
            Flag(fc.internal);
            Flag(fc.external);
            b.Copy(fc);
        }
        for (ZabIndex k = 0; grp.flds != nullptr && k < grp.flds_num; ++k) {
            PutAliases(b, grp.flds[k].internal, grp.flds[k].alias_num);
            PutAliases(b, grp.flds[k].external, grp.flds[k].alias_num);
        }
        for (ZabIndex a = 0; grp.appls != nullptr && a < grp.appl_num; ++a) {
            ZabAppl ac = grp.appls[a];
            Flag(ac.alias.str);
            Flag(ac.fixed_view);
            Flag(ac.indexer);
            Flag(ac.preprocessor);
            Flag(ac.id_info.view);
            b.Copy(ac);
        }
        for (ZabIndex a = 0; grp.appls != nullptr && a < grp.appl_num; ++a) {
            const ZabAppl& ap = grp.appls[a];
            // This sequence must agree with the flag bits and the texts array in ReadDefinition;
            // swapping two entries here would put one text into the other's place.
            for (const char* t : {ap.alias.str, ap.fixed_view, ap.indexer, ap.preprocessor, ap.id_info.view})
                b.Text(t);
        }
        b.Text(grp.id_info.q_restrict);
    }
    // The maps form a full table, group by group: 2 groups and 3 fields always give 6 entries. A
    // group without a map writes 0xFFFF pairs, so the reader needs no flag for it.
    for (ZabIndex g = 0; g < z->appl_grp_num; ++g)
        for (ZabIndex k = 0; k < z->flds_num; ++k) {
            ZabFolAgFld m{0xFFFF, 0xFFFF};
            if (z->appl_flds != nullptr && z->appl_flds[g] != nullptr) m = z->appl_flds[g][k];
            b.Copy(m);
        }
    for (CsvNum k = 0; k < cf->NumCrit; ++k) {
        const CsvCrit& cr = cf->Crit[k];
        // A null choice is written as an empty text to keep the number of texts equal to
        // NumChoices.
        for (CsvNum n = 0; cr.ppChoices != nullptr && n < cr.NumChoices; ++n)
            b.Text(cr.ppChoices[n] != nullptr ? cr.ppChoices[n] : "");
        for (CsvNum n = 0; cr.pSegments != nullptr && n < cr.NumSegments; ++n) {
            // The segment data is reached through the internal record in Reserved. When that is
            // missing, a zeroed segment with qualifier 'D' takes its place, so the count still
            // matches.
            auto* seg = static_cast<_CommonServerInternalSegment*>(cr.pSegments[n].Reserved);
            ZabSegment zs{};
            if (seg != nullptr && seg->pZabSegment != nullptr) zs = *seg->pZabSegment;
            b.Num(static_cast<uint8_t>(seg != nullptr ? seg->StartDateQualifier : 'D'));
            b.Copy(zs);
        }
    }
    return true;
}

// ---- Reading ----

// Choice texts belong to the folder definition (group names, alias texts), as the folder open
// makes them: a restored choice points at the equal text of the restored definition.
char kNoChoice[] = "";

char* DefinitionText(ZabFolder* z, const char* t) {
    // Returns a pointer into the definition or the shared empty text, neither of which the caller
    // may free. Null means that no equal text exists and the caller keeps its own copy.
    if (*t == '\0') return kNoChoice;
    // The first match wins: group by group, the name before the aliases, and within a field
    // internal before external. Equal texts in two groups therefore resolve to the earlier group.
    for (ZabIndex g = 0; z != nullptr && g < z->appl_grp_num; ++g) {
        ZabApplGroup& grp = z->appl_grps[g];
        if (strcmp(grp.name, t) == 0) return grp.name;
        for (ZabIndex k = 0; grp.flds != nullptr && k < grp.flds_num; ++k)
            for (ZabField* tab : {grp.flds[k].internal, grp.flds[k].external})
                for (ZabIndex a = 0; tab != nullptr && a < grp.flds[k].alias_num; ++a)
                    if (tab[a].str != nullptr && strcmp(tab[a].str, t) == 0) return tab[a].str;
    }
    return nullptr;
}

// True when p is a text of the definition (or the shared empty text), not a copy of its own.
bool InDefinition(const ZabFolder* z, const char* p) {
    if (p == kNoChoice) return true;
    for (ZabIndex g = 0; z != nullptr && g < z->appl_grp_num; ++g) {
        const ZabApplGroup& grp = z->appl_grps[g];
        // Addresses are compared, not contents. A choice with the same characters but its own
        // allocation is not part of the definition and still has to be freed.
        if (p == grp.name) return true;
        for (ZabIndex k = 0; grp.flds != nullptr && k < grp.flds_num; ++k)
            for (const ZabField* tab : {grp.flds[k].internal, grp.flds[k].external})
                for (ZabIndex a = 0; tab != nullptr && a < grp.flds[k].alias_num; ++a)
                    if (p == tab[a].str) return true;
    }
    return false;
}

// Frees a criteria model's choice and segment lists; choice texts of definition z stay.
void FreeCriteria(CsvFolder* cf, const ZabFolder* z) {
    // The definition is searched while choices are freed, so it must be released after this call,
    // never before. The lists are set to null, which makes a second call on the same model do
    // nothing.
    if (cf == nullptr) return;
    for (CsvCrit& c : cf->Crit) {
        if (c.ppChoices != nullptr) {
            for (CsvNum n = 0; n < c.NumChoices; ++n)
                if (c.ppChoices[n] != nullptr && !InDefinition(z, c.ppChoices[n])) free(c.ppChoices[n]);
            free(c.ppChoices);
            c.ppChoices = nullptr;
        }
        if (c.pSegments != nullptr) {
            for (CsvNum n = 0; n < c.NumSegments; ++n) {
                auto* seg = static_cast<_CommonServerInternalSegment*>(c.pSegments[n].Reserved);
                // The internal segment record owns its ZabSegment, so that goes first. NumSegments
                // covers only completed entries when a read was broken off.
                if (seg != nullptr) free(seg->pZabSegment);
                free(seg);
            }
            free(c.pSegments);
            c.pSegments = nullptr;
        }
    }
}

// Reads alias_num values and the texts of those whose pointer was set; null on failure.
bool GetAliases(CsStateReader& r, ZabField** table, ZabIndex n) {
    // On entry the pointer is only a mark: null means no table in the image, anything else means
    // that one follows. The mark is replaced at once, so a failure leaves either null or a real
    // table.
    if (*table == nullptr) return true;
    *table = nullptr;
    if (n == 0) return true;
    if (!r.Count(n, UINT16_MAX, sizeof(ZabField))) return false;
    auto* t = static_cast<ZabField*>(calloc(n, sizeof(ZabField)));
    if (t == nullptr) return false;
    *table = t;
    bool ok = true;
    for (ZabIndex k = 0; ok && k < n; ++k) ok = r.Copy(&t[k]);
    // Runs over all entries even after a failure, so that each str ends as an owned text or null.
    // If the second of three texts cannot be read, the first stays and the other two become null.
    for (ZabIndex k = 0; k < n; ++k) {
        const bool set = ok && t[k].str != nullptr;
        t[k].str = set ? r.Text() : nullptr;
        ok = ok && (!set || t[k].str != nullptr);
    }
    return ok;
}

// Reads an optional text whose pointer word in a copy said whether it follows.
bool OptText(CsStateReader& r, char** p) {
    if (*p == nullptr) return true;
    *p = r.Text();
    return *p != nullptr;
}

// Builds the complete definition or returns null. Each array is attached to its owner before it is
// filled and copied pointer words are cleared, so a single ZabCS_FolderFree can release the result
// at any stage.
ZabFolder* ReadDefinition(CsStateReader& r) {
    auto* z = static_cast<ZabFolder*>(calloc(1, sizeof(ZabFolder)));
    if (z == nullptr) return nullptr;
    if (!r.Copy(z)) {
        free(z);
        return nullptr;
    }
    Terminate(z->name);
    Terminate(z->desc);
    z->flds = nullptr;
    z->appl_grps = nullptr;
    z->appl_flds = nullptr;
    const ZabIndex nf = z->flds_num, ng = z->appl_grp_num;
    z->flds_num = z->appl_grp_num = 0;  // grown as the arrays are filled, so a release frees what exists
    bool ok = r.Count(nf, UINT16_MAX, sizeof(ZabFieldInfo));
    if (ok && nf > 0) {
        z->flds = static_cast<ZabFieldInfo*>(calloc(nf, sizeof(ZabFieldInfo)));
        ok = z->flds != nullptr;
        for (ZabIndex k = 0; ok && k < nf; ++k) {
            ok = r.Copy(&z->flds[k]);
            // Raised only after a successful copy, so the count never includes a record that was
            // read in part.
            if (ok) z->flds_num = static_cast<ZabIndex>(k + 1);
        }
    }
    // Which default texts follow, from the copies' pointer words; then every string value is none
    // until its text is read, so that a release never meets a copied word.
    std::string defaults;
    for (ZabIndex k = 0; k < nf && z->flds != nullptr; ++k) {
        ZabFieldInfo& fi = z->flds[k];
        // Bit 1 stands for the first text and bit 2 for the second. A between field with both
        // gives 3, a single-valued one gives 1. The second bit needs the first, just as the writer
        // skips both when the first is null.
        const bool first = k < z->flds_num && HasDefaults(fi) && fi.id_info.def_value[0].str != nullptr;
        const bool second = first && Between(fi.id_info.def_op) && fi.id_info.def_value[1].str != nullptr;
        defaults.push_back(static_cast<char>((first ? 1 : 0) | (second ? 2 : 0)));
        // Numeric defaults of other types are kept. Entries past flds_num were not fully copied,
        // so their type cannot be relied on and they are cleared regardless.
        if (TextValued(fi.type) || k >= z->flds_num)
            fi.id_info.def_value[0].str = fi.id_info.def_value[1].str = nullptr;
    }
    for (ZabIndex k = 0; ok && k < z->flds_num; ++k) {
        ZabFieldInfo& fi = z->flds[k];
        if (defaults[k] & 1) ok = (fi.id_info.def_value[0].str = r.Text()) != nullptr;
        if (ok && (defaults[k] & 2)) ok = (fi.id_info.def_value[1].str = r.Text()) != nullptr;
    }
    ok = ok && r.Count(ng, UINT16_MAX, sizeof(ZabApplGroup));
    // Per group: its counts and which restriction text follows; the records hold no count or
    // pointer until their parts are read.
    std::vector<ZabIndex> group_flds, group_appls;
    std::string restrict_flags;
    if (ok && ng > 0) {
        z->appl_grps = static_cast<ZabApplGroup*>(calloc(ng, sizeof(ZabApplGroup)));
        ok = z->appl_grps != nullptr;
        for (ZabIndex g = 0; ok && g < ng; ++g) {
            ZabApplGroup& grp = z->appl_grps[g];
            ok = r.Copy(&grp);
            group_flds.push_back(grp.flds_num);
            group_appls.push_back(grp.appl_num);
            restrict_flags.push_back(grp.id_info.q_restrict != nullptr ? 1 : 0);
            // Cleared even when the copy failed. The counts go to zero as well, since a count
            // beside a null array would promise parts that have not been read.
            grp.flds = nullptr;
            grp.appls = nullptr;
            grp.id_info.q_restrict = nullptr;
            grp.flds_num = grp.appl_num = 0;
            Terminate(grp.name);
            if (ok) z->appl_grp_num = static_cast<ZabIndex>(g + 1);
        }
    }
    for (ZabIndex g = 0; ok && g < z->appl_grp_num; ++g) {
        ZabApplGroup& grp = z->appl_grps[g];
        const ZabIndex gf = group_flds[g], ga = group_appls[g];
        ok = r.Count(gf, UINT16_MAX, sizeof(ZabFieldFixedInfo));
        if (ok && gf > 0) {
            grp.flds = static_cast<ZabFieldFixedInfo*>(calloc(gf, sizeof(ZabFieldFixedInfo)));
            ok = grp.flds != nullptr;
            for (ZabIndex k = 0; ok && k < gf; ++k) {
                ok = r.Copy(&grp.flds[k]);
                if (!ok) {
                    // This record is not counted in flds_num, but its words may already hold
                    // copied values, so they are removed before leaving the loop.
                    grp.flds[k].internal = grp.flds[k].external = nullptr;
                    break;
                }
                Terminate(grp.flds[k].db_name);
                grp.flds_num = static_cast<ZabIndex>(k + 1);
            }
            // Alias tables: the copied words say which follow; until read they must not be freed.
            std::string which;
            for (ZabIndex k = 0; k < grp.flds_num; ++k) {
                which.push_back(static_cast<char>((grp.flds[k].internal != nullptr ? 1 : 0) |
                                                  (grp.flds[k].external != nullptr ? 2 : 0)));
                grp.flds[k].internal = grp.flds[k].external = nullptr;
            }
            for (ZabIndex k = 0; ok && k < grp.flds_num; ++k) {
                ZabFieldFixedInfo& ff = grp.flds[k];
                // The mark is set just before each table is read. Setting all of them in advance
                // would leave the value 1 in later fields after a failure, and a release would
                // take it for an address.
                if (which[k] & 1) ff.internal = reinterpret_cast<ZabField*>(uintptr_t{1});
                ok = GetAliases(r, &ff.internal, ff.alias_num);
                if (!ok) break;
                if (which[k] & 2) ff.external = reinterpret_cast<ZabField*>(uintptr_t{1});
                ok = GetAliases(r, &ff.external, ff.alias_num);
            }
            // A table whose read never began is none.
            for (ZabIndex k = 0; k < grp.flds_num; ++k) {
                if (grp.flds[k].internal == reinterpret_cast<ZabField*>(uintptr_t{1}))
                    grp.flds[k].internal = nullptr;
                if (grp.flds[k].external == reinterpret_cast<ZabField*>(uintptr_t{1}))
                    grp.flds[k].external = nullptr;
            }
        }
        ok = ok && r.Count(ga, UINT16_MAX, sizeof(ZabAppl));
        if (ok && ga > 0) {
            grp.appls = static_cast<ZabAppl*>(calloc(ga, sizeof(ZabAppl)));
            ok = grp.appls != nullptr;
            std::string which;
            for (ZabIndex a = 0; ok && a < ga; ++a) {
                ZabAppl& ap = grp.appls[a];
                ok = r.Copy(&ap);
                // One bit per optional text: alias 1, fixed_view 2, indexer 4, preprocessor 8,
                // view 16. An application with just an alias and a view gives 17.
                const char flags =
                    static_cast<char>((ap.alias.str != nullptr ? 1 : 0) | (ap.fixed_view != nullptr ? 2 : 0) |
                                      (ap.indexer != nullptr ? 4 : 0) | (ap.preprocessor != nullptr ? 8 : 0) |
                                      (ap.id_info.view != nullptr ? 16 : 0));
                ap.alias.str = ap.fixed_view = ap.indexer = ap.preprocessor = ap.id_info.view = nullptr;
                if (!ok) break;
                Terminate(ap.name);
                // Added only for applications that were copied, so which and grp.appl_num stay in
                // step for the loop that reads the texts.
                which.push_back(flags);
                grp.appl_num = static_cast<ZabIndex>(a + 1);
            }
            for (ZabIndex a = 0; ok && a < grp.appl_num; ++a) {
                ZabAppl& ap = grp.appls[a];
                // Position t in this array belongs to bit 1 << t. For flags 17, the passes t = 0
                // and t = 4 read the alias and the view, and the others are skipped.
                char** texts[] = {&ap.alias.str, &ap.fixed_view, &ap.indexer, &ap.preprocessor,
                                  &ap.id_info.view};
                for (int t = 0; ok && t < 5; ++t) {
                    if ((which[a] & (1 << t)) == 0) continue;
                    *texts[t] = reinterpret_cast<char*>(uintptr_t{1});
                    ok = OptText(r, texts[t]);
                    if (!ok) *texts[t] = nullptr;
                }
            }
        }
        if (ok && restrict_flags[g]) ok = (grp.id_info.q_restrict = r.Text()) != nullptr;
    }
    if (ok && z->appl_grp_num > 0) {
        z->appl_flds = static_cast<ZabFolAgFld**>(calloc(z->appl_grp_num, sizeof(ZabFolAgFld*)));
        // The product is formed in 64 bits: 65535 groups times 65535 fields is 4294836225, which a
        // 32-bit int cannot hold. It is then refused for exceeding INT32_MAX.
        ok = z->appl_flds != nullptr &&
             r.Count(int64_t{z->appl_grp_num} * z->flds_num, INT32_MAX, sizeof(ZabFolAgFld));
        for (ZabIndex g = 0; ok && g < z->appl_grp_num; ++g) {
            // At least one entry is requested, because calloc may return null for a size of zero
            // and that would look like running out of memory.
            z->appl_flds[g] =
                static_cast<ZabFolAgFld*>(calloc(z->flds_num > 0 ? z->flds_num : 1, sizeof(ZabFolAgFld)));
            ok = z->appl_flds[g] != nullptr;
            for (ZabIndex k = 0; ok && k < z->flds_num; ++k) ok = r.Copy(&z->appl_flds[g][k]);
        }
    }
    // The counts were raised as records arrived, so a difference from the image's numbers means
    // that the definition is incomplete.
    if (!ok || nf != z->flds_num || ng != z->appl_grp_num) {
        ZabCS_FolderFree(z);
        return nullptr;
    }
    return z;
}

// Fills the criteria from the image, using z to resolve choice texts. On false the model is partly
// filled but consistent, and the caller releases it with FreeCriteria and the same definition.
bool ReadCriteria(CsStateReader& r, CsvFolder* cf, ZabFolder* z) {
    bool ok = true;
    // Covers all entries, including those past NumCrit that are never read further, so no copied
    // word remains in any criterion.
    for (CsvCrit& c : cf->Crit) {
        const CsvNum choices = c.NumChoices, segs = c.NumSegments;
        c.ppChoices = nullptr;
        c.pSegments = nullptr;
        c.pSearchValue[0] = c.pSearchValue[1] = nullptr;
        c.pSearchSegment = nullptr;
        c.pUserData = nullptr;
        c.Reserved = nullptr;
        c.NumChoices = choices;
        c.NumSegments = segs;
    }
    for (CsvNum k = 0; ok && k < cf->NumCrit; ++k) {
        CsvCrit& c = cf->Crit[k];
        const CsvNum choices = c.NumChoices, segs = c.NumSegments;
        // Both counts restart at zero and grow with each stored item, so FreeCriteria frees
        // exactly what was read. The segment size passed to Count includes the byte for the date
        // qualifier.
        c.NumChoices = c.NumSegments = 0;
        if (!r.Count(choices, INT32_MAX, 1) || !r.Count(segs, INT32_MAX, 1 + sizeof(ZabSegment)))
            return false;
        if (choices > 0) {
            c.ppChoices = static_cast<char**>(calloc(static_cast<size_t>(choices), sizeof(char*)));
            if (c.ppChoices == nullptr) return false;
            for (CsvNum n = 0; ok && n < choices; ++n) {
                char* t = r.Text();
                ok = t != nullptr;
                if (!ok) break;
                // A match replaces the text just read, which is freed. Otherwise the criterion
                // owns the copy, and FreeCriteria later tells the two cases apart by address.
                char* own = DefinitionText(z, t);
                if (own != nullptr) {
                    free(t);
                    t = own;
                }
                c.ppChoices[n] = t;
                c.NumChoices = n + 1;
            }
            if (!ok) return false;
        }
        if (segs > 0) {
            c.pSegments = static_cast<CsvSegment*>(calloc(static_cast<size_t>(segs), sizeof(CsvSegment)));
            if (c.pSegments == nullptr) return false;
            // Internal segments are chained in both directions as they are read, while each public
            // entry reaches its own record through Reserved.
            _CommonServerInternalSegment* prev = nullptr;
            for (CsvNum n = 0; n < segs; ++n) {
                auto* seg = static_cast<_CommonServerInternalSegment*>(
                    calloc(1, sizeof(_CommonServerInternalSegment)));
                auto* zs = static_cast<ZabSegment*>(malloc(sizeof(ZabSegment)));
                uint8_t qual = 0;
                // The qualifier precedes the segment, as Body writes it. On failure neither
                // allocation is attached yet, so both are freed here; free accepts a null pointer.
                if (seg == nullptr || zs == nullptr || !r.Num(&qual) || !r.Copy(zs)) {
                    free(seg);
                    free(zs);
                    return false;
                }
                Terminate(zs->table_name);
                seg->pZabSegment = zs;
                seg->StartDateQualifier = qual;
                seg->pPrev = prev;
                if (prev != nullptr) prev->pNext = seg;
                prev = seg;
                c.pSegments[n].Reserved = seg;
                c.NumSegments = n + 1;
            }
        }
    }
    return ok;
}

}  // namespace

// Builds the entire body through CsvSaveFolder with a null buffer, so it costs about as much as a
// save. A folder changed between this call and the save may need a different length.
CsvNum CsvFolderCalculateSaveLength(CsvFolder* pCsvFolder) {
    return CsvSaveFolder(nullptr, pCsvFolder, 0);
}

CsvNum CsvSaveFolder(char* pBuffer, CsvFolder* pCsvFolder, CsvNum BufSize) {
    auto* f =
        pCsvFolder != nullptr ? static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved) : nullptr;
    // The session comes from the folder itself, not from the caller, so a folder without a primary
    // server cannot be saved.
    if (f == nullptr || f->pServerPrimary == nullptr) return 0;
    _CommonServerInternalServer* s = f->pServerPrimary;
    if (GetServer(&s->UserServer) == nullptr) return 0;
    CsStateBody b;
    if (!Body(f, b)) return 0;
    return CsStateFinish(CsStateKind::Folder, s->Server.name, s->User.userid, b, pBuffer, BufSize);
}

CsvFolder* CsvRestoreFolder(CsvServer* pCsvServer, char* pBuffer, CsvNum Len) {
    _CommonServerInternalServer* s = GetServer(pCsvServer);
    const char* body = nullptr;
    size_t len = 0;
    // The session's folder list must already be loaded: the image is installed into an entry of
    // that list, found by name, and never adds one.
    if (s == nullptr || s->pFolderFirst == nullptr ||
        !CsStateOpen(CsStateKind::Folder, s->Server.name, s->User.userid, pBuffer, Len, &body, &len))
        return nullptr;
    CsStateReader r(body, len);
    uint8_t open = 0;
    auto* cf = static_cast<CsvFolder*>(calloc(1, sizeof(CsvFolder)));
    if (cf == nullptr) return nullptr;
    // NumCrit is checked here because ReadCriteria uses it to index the Crit array.
    bool ok = r.Num(&open) && r.Copy(cf) && cf->NumCrit >= 0 && cf->NumCrit <= CSV_MAX_CRITS;
    // A plain free is enough, as the model's pointers are still words from the image and own
    // nothing.
    if (!ok) {
        free(cf);
        return nullptr;
    }
    for (CsvCrit& c : cf->Crit) c.ppChoices = nullptr, c.pSegments = nullptr;  // nothing to free yet
    CsvFolder saved = *cf;
    ZabFolder* z = ReadDefinition(r);
    *cf = saved;
    // The definition has to be read first: the choices that follow are looked up in it and may end
    // up pointing into it.
    ok = z != nullptr && ReadCriteria(r, cf, z) && r.Done();
    _CommonServerInternalFolder* f = nullptr;
    if (ok)
        for (f = s->pFolderFirst; f != nullptr; f = f->pNext)
            if (f->pZabFolderOrig != nullptr && strcmp(f->pZabFolderOrig->name, z->name) == 0) break;
    // Both records are allocated before the session is touched, so no shortage of memory can stop
    // the install halfway.
    auto* info =
        ok && f != nullptr
            ? static_cast<_CommonServerInternalHitInfo*>(calloc(1, sizeof(_CommonServerInternalHitInfo)))
            : nullptr;
    auto* node = info != nullptr ? static_cast<_CommonServerInternalOpenFolder*>(
                                       calloc(1, sizeof(_CommonServerInternalOpenFolder)))
                                 : nullptr;
    // node is null whenever the read failed, no folder of that name was found or memory ran out. f
    // is therefore known to be set when the second condition looks at it.
    if (node == nullptr || (f->pHitInfoFirst != nullptr)) {
        // Refused, or a folder that already holds hit lists: nothing is installed.
        free(info);
        free(node);
        // The criteria go before the definition, because FreeCriteria compares choice addresses
        // with the texts of z.
        FreeCriteria(cf, z);
        free(cf);
        if (z != nullptr) ZabCS_FolderFree(z);
        return nullptr;
    }
    // The folder's previous model is released in the same order, and against its own definition,
    // not the new one.
    if (f->pCsvFolder != nullptr) {
        FreeCriteria(f->pCsvFolder, f->pZabFolder);
        free(f->pCsvFolder);
    }
    if (f->pZabFolder != nullptr) ZabCS_FolderFree(f->pZabFolder);
    f->pZabFolder = z;
    f->pCsvFolder = cf;
    cf->Reserved = f;
    cf->pUserData = nullptr;
    f->NumNamedQs = f->NumPrivateNQs = f->NumPublicNQs = 0;
    f->pNamedQFirst = f->pNamedQLast = nullptr;
    f->CDROMInfoRetrieved = FALSE;
    f->pCDROMFirst = nullptr;
    f->Open = open != 0 ? TRUE : FALSE;
    // The folder starts with one empty hit list that is tied to this session.
    info->pServerVoid = s;
    f->pHitInfoFirst = f->pHitInfoLast = info;
    f->NumHitInfos = 1;
    // Frees only the list entries, not the folders they refer to. The restored folder then becomes
    // the session's single open folder.
    for (_CommonServerInternalOpenFolder* o = s->pOpenFolderFirst; o != nullptr;) {
        _CommonServerInternalOpenFolder* next = o->pNext;
        free(o);
        o = next;
    }
    node->pFolder = f;
    s->pOpenFolderFirst = s->pOpenFolderLast = node;
    s->NumOpenFolders = 1;
    return cf;
}

void CsFreeRestoredCriteria(CsvFolder* pCsvFolder) {
    auto* f =
        pCsvFolder != nullptr ? static_cast<_CommonServerInternalFolder*>(pCsvFolder->Reserved) : nullptr;
    // Needs the folder's definition still in place to tell borrowed choice texts from owned ones,
    // so call it before that definition is freed. The model record itself is not released.
    FreeCriteria(pCsvFolder, f != nullptr ? f->pZabFolder : nullptr);
}
