SELECT r.cust, r.day, r.RANK AS rank, r.product AS recommended,
       a.ITEM1 || CASE WHEN a.LHS = 2 THEN ' + ' || a.ITEM2 ELSE '' END AS because,
       r.CONF AS confidence
FROM recs AS r JOIN assoc AS a USING (RULEID)
ORDER BY r.cust, r.day, r.RANK
LIMIT 8;
