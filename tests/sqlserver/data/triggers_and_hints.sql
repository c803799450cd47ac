/* Audit triggers and reporting queries for the order desk.
   /* Nested: SQL Server closes a comment only when every opened level is closed. */
   Still inside the outer comment: SELECT * FROM nowhere; */

CREATE OR ALTER TRIGGER [dbo].[trg Orders Audit]
ON [dbo].[Order Details]
AFTER INSERT, UPDATE
AS
BEGIN
    SET NOCOUNT ON;
    IF @@ROWCOUNT = 0 RETURN;
    INSERT INTO audit.[Order Details Log] ([Order ID], [Customer's name], [Changed]]By], Note)
    SELECT i.[Order ID], c.[Customer's name], SUSER_SNAME(), N'Price set to ' + CONVERT(NVARCHAR(20), i.UnitPrice)
    FROM inserted AS i
    JOIN dbo.Customers c ON c.CustomerId = i.CustomerId
    WHERE i.UnitPrice <> 0; -- zero prices are logged elsewhere
END;
GO

CREATE PROCEDURE dbo.usp_TopCustomers @Region NVARCHAR(40) = N'North', @Since DATE = '20240101'
AS
    WITH Totals AS (
        SELECT o.CustomerId, SUM(od.Quantity * od.UnitPrice) AS Total
        FROM dbo.Orders o
        INNER JOIN [dbo].[Order Details] od ON od.[Order ID] = o.OrderId
        WHERE o.OrderDate >= @Since
        GROUP BY o.CustomerId
    )
    SELECT TOP (10) c.[Customer's name], t.Total, 'It''s "fine"' AS Remark
    FROM Totals t
    JOIN dbo.Customers c ON c.CustomerId = t.CustomerId
    WHERE c.Region = @Region
    ORDER BY t.Total DESC
    OPTION (RECOMPILE, MAXDOP 2, OPTIMIZE FOR (@Region = N'North'));
GO

CREATE TABLE ##Staging ([Key -- not a comment] INT NOT NULL, [a;b(c)] VARBINARY(16) DEFAULT 0x0A0B, "Quoted ""Name""" INT);
INSERT INTO ##Staging VALUES (1, 0xDEADBEEF, 2);
SELECT [Key -- not a comment], "Quoted ""Name""" FROM ##Staging WHERE [a;b(c)] = 0x0A0B
UNION ALL
SELECT 2, 3 FROM #Other WHERE Note = N'/* not a comment */';
EXEC sp_executesql N'SELECT @x', N'@x INT', @x = 1;
