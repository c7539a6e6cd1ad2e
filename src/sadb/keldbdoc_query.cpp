// The document search entry points: the condition and the group's row restriction are read once,
// the listed tables opened (or taken from the cache), and the hits handed back table after table.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kelcsdoc.h"
#include "keldbdoc.h"
#include "keldbp.h"
#include "kelndx.h"
#include "kelos.h"

namespace {

void EndQuery(NdxQuery& q) {
    q.segs.clear();
    q.cnt = 0;
    q.expr.reset();
    q.ag = nullptr;
}

// How each term is evaluated: patterns and the segment date field by reading candidate rows, the
// rest by walking keys.
void Classify(SQLExpr* e, unsigned segmentField) {
    if (e->kind != SQLExpr::Kind::Term) {
        for (auto& k : e->kids) Classify(k.get(), segmentField);
        return;
    }
    SQLNode& t = *e->term;
    if (t.op() == SQL_LIKE)
        t.ndxType(SQL_NDX_FILTER);
    else if (t.op() != SQL_ANY && t.fieldNumber() == segmentField)
        t.ndxType(SQL_NDX_SEGMENT);
    else
        t.ndxType(SQL_NDX_INDEX);
}

// True when a caller's document can take a hit of the group.
bool Reusable(const ZabApplGroup* ag, const ZabDoc* d) {
    if (d->flds == nullptr || d->handle == nullptr) return false;
    for (int i = 0; i < ag->flds_num; ++i)
        if (ag->flds[i].type == ZAB_FIELD_TYPE_STRING && d->flds[i].str == nullptr) return false;
    return true;
}

// The hit after the current one, moving from table to table; start begins the current table.
ZabCS GetHit(bool start, ZabDoc** doc) {
    NdxQuery& q = ZabDBP_NdxQuery();
    if (q.ag == nullptr || q.cnt >= q.segs.size()) return ZABCS_NOT_EXIST;
    bool made = false;
    if (*doc == nullptr) {
        if (ZabCS_DocAllocate(q.ag, doc, 0, ZAB_DOC_ALLOC_METHOD_CREATE) != ZABCS_OKAY) return ZABCS_MEMORY;
        made = true;
    } else if (!Reusable(q.ag, *doc)) {
        return ZABCS_FAILED;
    }
    ZabCS rc = ZABCS_NOT_EXIST;
    while (q.cnt < q.segs.size()) {
        Ndx* n = q.segs[q.cnt];
        int r = start ? n->getHit(q.expr.get(), *doc, 1) : n->getNextHit(*doc);
        if (r == 1) {
            rc = ZABCS_OKAY;
            break;
        }
        if (r == -1) {
            rc = ZABCS_CANCEL;
            break;
        }
        if (r == -9) {
            rc = ZABCS_MEMORY;
            break;
        }
        ++q.cnt;
        start = true;
    }
    if (rc != ZABCS_OKAY && made) {
        ZabCS_DocFree(q.ag, *doc);
        *doc = nullptr;
    }
    return rc;
}

}  // namespace

ZabCS ZabDB_DocQuery(ZabServer* /*srvr*/, ZabApplGroup* ag, ZabSegmentList* segs, const char* sql,
                     ZabDoc** doc) {
    NdxQuery& q = ZabDBP_NdxQuery();
    EndQuery(q);
    ZabDBP_SleepFor("KEL_SLEEP_DOC");
    if (ag == nullptr || doc == nullptr || ag->flds_num > SQL_MAX_FIELDS ||
        (ag->flds_num > 0 && ag->flds == nullptr))
        return ZABCS_FAILED;
    try {
        FieldMap names[SQL_MAX_FIELDS] = {};
        FieldTypes kinds[SQL_MAX_FIELDS] = {};
        unsigned segmentField = 0xFFFF;
        for (int i = 0; i < ag->flds_num; ++i) {
            const ZabFieldFixedInfo& f = ag->flds[i];
            std::memcpy(names[i].name, f.db_name, sizeof names[i].name);
            names[i].name[sizeof names[i].name - 1] = '\0';
            kinds[i] = f.type == ZAB_FIELD_TYPE_DECIMAL    ? DECFIELD
                       : f.type == ZAB_FIELD_TYPE_BIGINT   ? BIGFIELD
                       : f.type == ZAB_FIELD_TYPE_INTEGER  ? INTFIELD
                       : f.type == ZAB_FIELD_TYPE_SMALLINT ? SINTFIELD
                                                           : CHARFIELD;
            if (f.mask & 0x4) segmentField = static_cast<unsigned>(i);
        }
        // The condition and the restriction are read each on its own, so that neither can reach into
        // the other's parentheses; the restriction then holds for every row returned.
        std::unique_ptr<SQLExpr> where, restrict;
        if (int rc = parseSQLExpr(sql, kinds, names, &where); rc != 0)
            return rc == 9 ? ZABCS_MEMORY : ZABCS_FAILED;
        if (int rc = parseSQLExpr(ag->id_info.q_restrict, kinds, names, & restrict); rc != 0)
            return rc == 9 ? ZABCS_MEMORY : ZABCS_FAILED;
        std::unique_ptr<SQLExpr> expr;
        if (where&& restrict) {
            expr.reset(new SQLExpr);
            expr->kind = SQLExpr::Kind::And;
            expr->kids.push_back(std::move(where));
            expr->kids.push_back(std::move(restrict));
        } else {
            expr = where ? std::move(where) : std::move(restrict);
        }
        if (expr) Classify(expr.get(), segmentField);

        if (segs == nullptr || segs->seg_num == 0 || segs->segs == nullptr) return ZABCS_NOT_EXIST;
        for (int i = 0; i < segs->seg_num; ++i) {
            Ndx* n = nullptr;
            if (int rc = ZabDBP_NdxOpen(ag, segs->segs[i].table_name, &n); rc != 0) {
                EndQuery(q);
                return static_cast<ZabCS>(rc);
            }
            q.segs.push_back(n);
        }
        LocalCancel = 0;
        q.expr = std::move(expr);
        q.ag = ag;
        return GetHit(true, doc);
    } catch (const std::bad_alloc&) {
        EndQuery(q);
        return ZABCS_MEMORY;
    }
}

ZabCS ZabDB_DocQueryNext(ZabServer* /*srvr*/, ZabApplGroup* /*ag*/, ZabDoc** doc) {
    if (LocalCancel) return ZABCS_CANCEL;
    if (doc == nullptr) return ZABCS_FAILED;
    try {
        return GetHit(false, doc);
    } catch (const std::bad_alloc&) {
        return ZABCS_MEMORY;
    }
}
