SELECT r.cust, r.day,
       a.ITEM1 || CASE WHEN a.LHS = 2 THEN ' + ' || a.ITEM2 ELSE '' END AS bought,
       CASE WHEN a.LHS = 2 THEN a.ITEM3 ELSE a.ITEM2 END AS recommended,
       a.CONF AS confidence
FROM recs AS r JOIN assoc AS a USING (RULEID)
ORDER BY r.cust, r.day, a.CONF DESC, r.RULEID
LIMIT 8;
